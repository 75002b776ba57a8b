// The flashcard package an earlier conversion wrote, read so that a new one
// keeps what did not change: its notes' ids, its cards' ids and the times
// of the notes whose texts are the same, which flashcard programs decide
// an update by. The file is outside input: it is copied out of its zip
// into a scratch file of the run, within a bound, and opened read-only
// with the checks SQLite has for a database it does not trust.
#ifndef VOCOUT_EARLIER_H
#define VOCOUT_EARLIER_H

#include <atomic>
#include <cstdint>
#include <string>

// Where the C++ library has threads (not mingw-w64's win32 model).
#if !defined(__EMSCRIPTEN__) && !(defined(_WIN32) && !defined(_GLIBCXX_HAS_GTHREADS))
#include <thread>
#define VOCOUT_EARLIER_THREAD 1
#endif

enum class Earlier {
    none,    // no file there
    package, // a full package of vocout-sheet's: the baseline
    changes, // a changes package, which holds only some notes
    foreign, // anything else, or a damaged package
};

struct EarlierRead {
    Earlier kind = Earlier::none;
    std::string why;         // for a foreign one, in words
    std::uint64_t notes = 0; // a baseline's notes
};

// Reads the package at `apkg` (UTF-8) into the database file `db`, a
// scratch file of the run's, and says what it is.
EarlierRead read_earlier(const std::string &apkg, const std::string &db);

// The same on a thread of its own, while the list is converted: the copy
// out of the zip takes about as long as the records' notes. (Where there
// are no threads, at once.)
class EarlierReader {
  public:
    EarlierReader() = default;
    EarlierReader(const EarlierReader &) = delete;
    EarlierReader &operator=(const EarlierReader &) = delete;
    ~EarlierReader() { (void)wait(); }
    void start(const std::string &apkg, const std::string &db);
    // What it found, once it is done.
    const EarlierRead &wait();
    // Whether it is done, without waiting.
    bool done() const { return done_; }

  private:
#ifdef VOCOUT_EARLIER_THREAD
    std::thread thread_;
#endif
    EarlierRead read_;
    std::atomic<bool> done_{true};
};

// The key of the collection's settings that marks a changes package.
constexpr const char *CHANGES_KEY = "vocoutChanges";

#endif
