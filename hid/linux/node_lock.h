// SPDX-License-Identifier: MIT
// Keeps two programs from talking to one device at the same time. Every hidraw file open for reading
// gets every input report of the device, so a second program would take the first one's answers (and
// its own requests would interleave with the first's). An exclusive flock() on the node, taken when a
// read/write handle is opened and held while any handle of this program on that node stays open,
// makes the second program's open fail; the kernel drops the lock however the holder ends.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace kestrove::hidraw {

class NodeLock;

class NodeLocks {
public:
    NodeLocks();

    // A share of the lock on the file fd is open on. Null when another open file holds it (errno is
    // then EBUSY) or the lock cannot be taken (errno says why).
    std::unique_ptr<NodeLock> Take(int fd);

private:
    friend class NodeLock;
    using Key = std::pair<dev_t, ino_t>;
    struct Held {
        int fd = -1;  // our own descriptor of the locked file: the lock lives as long as it is open
        size_t shares = 0;
    };
    // Shared with every share, so that a share may outlive the NodeLocks it came from.
    struct Table {
        mutable std::mutex lock;
        std::map<Key, Held> held;
        // The last share of key lets go: the descriptor is closed under the table's lock, so an open
        // of the same node in another thread never finds the lock still held by this program.
        void Release(const Key& key);
    };
    std::shared_ptr<Table> table_;
};

// One handle's share of a node's lock; the last share of a node releases it.
class NodeLock {
public:
    ~NodeLock();
    NodeLock(const NodeLock&) = delete;
    NodeLock& operator=(const NodeLock&) = delete;

private:
    friend class NodeLocks;
    NodeLock(std::shared_ptr<NodeLocks::Table> table, NodeLocks::Key key) : table_(std::move(table)), key_(key) {}

    std::shared_ptr<NodeLocks::Table> table_;
    NodeLocks::Key key_;
};

}  // namespace kestrove::hidraw
