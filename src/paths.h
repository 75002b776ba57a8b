// Names of files as the system takes them apart: the name after its
// folders, and a Windows drive in front.
#ifndef VOCOUT_PATHS_H
#define VOCOUT_PATHS_H

#include <string>

// Whether `path` begins with a drive, a letter and its colon (Windows).
inline bool has_drive(const std::string &path) {
#ifdef _WIN32
    const char c = static_cast<char>(path.empty() ? 0 : path[0] | 0x20);
    return path.size() >= 2 && path[1] == ':' && c >= 'a' && c <= 'z';
#else
    (void)path;
    return false;
#endif
}

// The name after the last slash; on Windows after a backslash too, or
// after a drive's colon (e:glossa.dat is glossa.dat in e:'s folder).
inline std::string base_name(const std::string &path) {
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return has_drive(path) ? path.substr(2) : path;
#else
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return path;
#endif
    return path.substr(slash + 1);
}

#endif
