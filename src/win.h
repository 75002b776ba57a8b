// What the two halves of the Windows layer share: names in UTF-8, as the
// programs keep them, taken to the wide calls that take any name.
#ifndef VOCOUT_WIN_H
#define VOCOUT_WIN_H

#include <string>

std::wstring wide(const std::string &s);

#endif
