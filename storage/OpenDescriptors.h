// The bound on descriptors held open by the stores and audio readers. Every
// holder of a descriptor that it can give up and take again later (a backing
// file, a direct audio reader) joins the list of open holders when it opens
// and is moved to its head whenever it is used. Before a holder opens, the
// holders least recently used give their descriptors up until the new ones
// fit under the cap, so the process never holds more than `cap` of them,
// whatever the number of recordings and stores.
#pragma once

#include <cstdint>
#include <list>

namespace storage {

class DescriptorHolder;

class OpenDescriptors {
public:
    // Descriptors the holders may keep open at once: 160, or half the
    // process's limit on open files when that is lower, so that the streams,
    // pipes and log files of the rest of the process still fit.
    static int64_t cap();

    // Makes room for `count` more descriptors of `holder` (which is not open
    // yet) by releasing the least recently used holders, then records the
    // holder as open and most recently used.
    static void opening(DescriptorHolder &holder, int64_t count);
    // Releases the least recently used holders until `count` more
    // descriptors fit under the cap.
    static void makeRoom(int64_t count);
    // Moves an open holder to the head of the list.
    static void used(DescriptorHolder &holder);
    // Takes a holder that has closed its descriptors off the list.
    static void closed(DescriptorHolder &holder);

    // Descriptors held now.
    static int64_t held();
};

// A holder of descriptors it can close when asked and reopen on demand.
class DescriptorHolder {
public:
    DescriptorHolder() = default;
    DescriptorHolder(const DescriptorHolder &) = delete;
    DescriptorHolder &operator=(const DescriptorHolder &) = delete;
    virtual ~DescriptorHolder() { OpenDescriptors::closed(*this); }

    // Gives the descriptors up (releasing whatever depends on them) so that
    // the next use reopens them. Must not raise: a failure is kept by the
    // holder and reported by its next use.
    virtual void release() noexcept = 0;

    // Whether the holder is on the list of open holders.
    bool isListed() const { return listed_; }

private:
    friend class OpenDescriptors;
    bool listed_ = false;
    int64_t count_ = 0;
    std::list<DescriptorHolder *>::iterator at_;
};

}  // namespace storage
