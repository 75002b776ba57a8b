// libFuzzer target: any bytes as a word list, converted in memory by the
// program's own routine and checked against a model that is written here
// from the file format alone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vocout.h"

namespace {

// The format, spelled out again on purpose: offsets and widths of the four
// texts in a 307-byte record.
const struct { std::size_t off, width; } texts[] = {{0, 8}, {8, 21}, {29, 21}, {50, 255}};

std::string model(const std::uint8_t *data, std::size_t size) {
    std::string out;
    for (std::size_t rec = 0; rec + 307 <= size; rec += 307) {
        for (const auto &t : texts) {
            for (std::size_t i = 0; i < t.width && data[rec + t.off + i] != 0; ++i)
                out += static_cast<char>(data[rec + t.off + i]);
            out += ',';
        }
        out += "\r\n";
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::FILE *in = fmemopen(const_cast<std::uint8_t *>(data), size, "rb");
    char *buf = nullptr;
    std::size_t len = 0;
    std::FILE *out = open_memstream(&buf, &len);
    if (in == nullptr || out == nullptr)
        std::abort();
    const ConvResult res = convert(in, out);
    std::fclose(in);
    std::fclose(out);
    const std::string got(buf, len);
    std::free(buf);
    if (got != model(data, size) || res.lines != size / 307 || res.partial != (size % 307 != 0) ||
        res.read_err || res.write_err)
        std::abort();
    return 0;
}
