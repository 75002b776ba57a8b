// The table of counts: open addressing over one vector of keys, each with
// its count in its low byte, and the few counts past that kept apart.
#include "occurrences.h"

#include <algorithm>

namespace {

constexpr std::uint64_t COUNT = 0xff;

// A key's first slot, from the bits above its count: with the count's
// byte in it, a slot's value would be put back elsewhere than its key looks
// once the table grows, and keys, all multiples of 256, would start in few
// slots (one of 128 in a table of 2,000,000), in clusters that each look
// walks.
std::size_t slot_of(std::uint64_t stored, std::size_t size) {
    return static_cast<std::size_t>((stored >> 8) % size);
}

} // namespace

void Occurrences::expect(std::uint64_t records) {
    const std::uint64_t want = records > 512 ? 2 * records : 1024;
    if (slots_.empty() && want < (std::uint64_t{1} << 40))
        slots_.assign(static_cast<std::size_t>(want), 0);
}

void Occurrences::grow() {
    std::vector<std::uint64_t> old(slots_.empty() ? 1024 : 2 * slots_.size(), 0);
    old.swap(slots_);
    for (const std::uint64_t v : old) {
        if (v == 0)
            continue;
        std::size_t i = slot_of(v, slots_.size());
        while (slots_[i] != 0)
            i = i + 1 == slots_.size() ? 0 : i + 1;
        slots_[i] = v;
    }
}

std::uint64_t Occurrences::stored(std::uint64_t key) {
    key &= ~COUNT;
    return key == 0 ? COUNT + 1 : key;
}

void Occurrences::fetch(std::uint64_t key) const {
    // Its slot, as next() first looks; the table is grown only there.
    if (!slots_.empty())
        __builtin_prefetch(&slots_[slot_of(stored(key), slots_.size())]);
}

std::uint32_t Occurrences::next(std::uint64_t key) {
    key = stored(key);
    if (2 * (used_ + 1) > slots_.size())
        grow();
    std::size_t i = slot_of(key, slots_.size());
    while (slots_[i] != 0 && (slots_[i] & ~COUNT) != key)
        i = i + 1 == slots_.size() ? 0 : i + 1;
    std::uint64_t &s = slots_[i];
    if (s == 0) {
        s = key | 1;
        ++used_;
        return 0;
    }
    const std::uint32_t n = static_cast<std::uint32_t>(s & COUNT);
    if (n < COUNT) {
        ++s;
        return n;
    }
    const auto m =
        std::find_if(many_.begin(), many_.end(), [key](const auto &x) { return x.first == key; });
    if (m != many_.end())
        return m->second++;
    many_.emplace_back(key, static_cast<std::uint32_t>(COUNT + 1));
    return static_cast<std::uint32_t>(COUNT);
}
