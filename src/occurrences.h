// How often a list held a record's like before it: the table that the
// notes' identities count with.
#ifndef VOCOUT_OCCURRENCES_H
#define VOCOUT_OCCURRENCES_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// How many records before this one had the same tag, word and reading: a
// list may hold a word twice, and each is a note of its own. Kept as one
// 8-byte key a slot, in a table at most half full, sized from the list
// where its length is known: 16 bytes a record at most.
class Occurrences {
  public:
    // Room for the keys of `records` records without growing.
    void expect(std::uint64_t records);
    // The count for `key` so far, which is then one more.
    std::uint32_t next(std::uint64_t key);
    // Starts bringing `key`'s slot in from memory, for a next() soon: the
    // table is far larger than the caches, and each look waits for memory.
    void fetch(std::uint64_t key) const;

  private:
    // The key as a slot holds it, its low byte left for the count.
    static std::uint64_t stored(std::uint64_t key);
    void grow();

    std::vector<std::uint64_t> slots_; // key with its low byte the count; 0: free
    std::size_t used_ = 0;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> many_; // counts past 254
};

#endif
