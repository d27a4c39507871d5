// SPDX-License-Identifier: MIT
#include "hid/linux/node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestrove::hidraw {

// Gives the handles of this program shares in one flock() per device node. Take looks the node up
// by device and inode number in a mutex-guarded table, and a NodeLock's destructor returns its
// share through the same table.
NodeLocks::NodeLocks() : table_(std::make_shared<Table>()) {}

std::unique_ptr<NodeLock> NodeLocks::Take(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return nullptr;
    const Key key(info.st_dev, info.st_ino);
    std::lock_guard<std::mutex> guard(table_->lock);
    auto found = table_->held.find(key);
    // Only a node's first share calls flock(): a second open file would conflict with the first
    // even inside this program. Later shares just count.
    if (found == table_->held.end()) {
        // Our own descriptor of the same open file: the lock stays while any handle still needs it.
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) return nullptr;
        while (::flock(own, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            const int error = errno == EWOULDBLOCK ? EBUSY : errno;
            ::close(own);
            // close() may overwrite errno, so the reason is put back for the caller.
            errno = error;
            return nullptr;
        }
        found = table_->held.emplace(key, Held{own, 0}).first;
    }
    ++found->second.shares;
    return std::unique_ptr<NodeLock>(new NodeLock(table_, key));
}

void NodeLocks::Table::Release(const Key& key) {
    std::lock_guard<std::mutex> guard(lock);
    auto found = held.find(key);
    if (found == held.end() || --found->second.shares > 0) return;
    ::close(found->second.fd);
    held.erase(found);
}

NodeLock::~NodeLock() { table_->Release(key_); }

}  // namespace kestrove::hidraw
