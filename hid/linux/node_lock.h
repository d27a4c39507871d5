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
    // A share of the lock on the file fd is open on. Null when another open file holds it (errno is
    // then EBUSY) or the lock cannot be taken (errno says why).
    std::shared_ptr<NodeLock> Take(int fd);

private:
    std::mutex lock_;
    std::map<std::pair<dev_t, ino_t>, std::weak_ptr<NodeLock>> held_;
};

// The lock itself: a descriptor of its own on the node, closed (and so released) with the last share.
class NodeLock {
public:
    explicit NodeLock(int fd) : fd_(fd) {}
    ~NodeLock();
    NodeLock(const NodeLock&) = delete;
    NodeLock& operator=(const NodeLock&) = delete;

private:
    int fd_;
};

}  // namespace kestrove::hidraw
