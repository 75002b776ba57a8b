// What the two halves of the Windows layer share: names in UTF-8, as the
// programs keep them, taken to the wide calls that take any name.
#ifndef VOCOUT_WIN_H
#define VOCOUT_WIN_H

#include <cstdio>
#include <string>

#include <windows.h>

// Defined with the messages (say.cpp), which are below every other layer
// and write a console in UTF-16.
std::wstring wide(const std::string &s);

// A stream on the handle `h`, which it then owns (closed, also when no
// stream can be made); null for an invalid handle. Written, and read too
// with `read_too`.
std::FILE *stream_of(HANDLE h, bool read_too);

#endif
