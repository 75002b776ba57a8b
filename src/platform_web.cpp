// The platform layer for the browser edition. The page hands the
// conversion its bytes itself and shows the result itself: there are no
// files, no signals and no console here, so none of this is ever asked
// for; it only lets the shared code link.
#include "platform.h"

void open_std_streams() {}
const char *find_name(const char *name, bool) { return name; }
bool is_directory(std::FILE *) { return false; }
bool same_file(std::FILE *, std::FILE *) { return false; }
std::FILE *open_output(const char *, bool &busy) {
    busy = false;
    return nullptr;
}
bool empty_output(std::FILE *) { return false; }
bool same_file(std::FILE *, const char *) { return false; }
bool same_file(const char *, const char *) { return false; }
bool cut_file(std::FILE *, std::uint64_t) { return false; }
bool file_size(std::FILE *, std::uint64_t &) { return false; }
std::size_t write_out(std::FILE *f, const char *buf, std::size_t len) {
    return std::fwrite(buf, 1, len, f);
}
void catch_signals() {}
int stop_signal() { return 0; }
void end_if_stopped() {}
void list_file(const char *) {}
void pause_key() {}
