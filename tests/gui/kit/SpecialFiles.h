#pragma once
// Paths that are not regular files, made for real in a test's folder: a FIFO with no writer, a
// listening-free socket, a character device node, a folder, and symbolic links to them. Opening
// such a path the ordinary way waits for a writer (FIFO) or reads without end (device).

#include <QString>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace special_files {

enum class Kind { Fifo, Socket, Device, Folder };

inline const char* name(Kind k) {
    switch (k) {
    case Kind::Fifo:
        return "FIFO";
    case Kind::Socket:
        return "socket";
    case Kind::Device:
        return "character device";
    case Kind::Folder:
        return "folder";
    }
    return "?";
}

// Makes `path` as a node of the given kind; false when this machine does not allow it. A device
// node needs the right to create one: without it, `path` becomes a link to the null device, which
// only that right could replace.
inline bool make(Kind k, const QString& path) {
    const std::string p = path.toStdString();
    switch (k) {
    case Kind::Fifo:
        return ::mkfifo(p.c_str(), 0644) == 0;
    case Kind::Folder:
        return ::mkdir(p.c_str(), 0755) == 0;
    case Kind::Device:
        // The same numbers as the null device: nothing is lost if a fault replaced this node.
        return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ||
               ::symlink("/dev/null", p.c_str()) == 0;
    case Kind::Socket: {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (p.size() >= sizeof addr.sun_path)
            return false;
        std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd); // the node stays; nobody listens on it
        return ok;
    }
    }
    return false;
}

// The kind of node at `path`, not following a link: 'r' regular, 'p' FIFO, 'c' device,
// 's' socket, 'd' folder, 'l' link, '-' nothing there.
inline char nodeType(const QString& path) {
    struct stat st {};
    if (::lstat(path.toStdString().c_str(), &st) != 0)
        return '-';
    if (S_ISREG(st.st_mode))
        return 'r';
    if (S_ISFIFO(st.st_mode))
        return 'p';
    if (S_ISCHR(st.st_mode))
        return 'c';
    if (S_ISSOCK(st.st_mode))
        return 's';
    if (S_ISDIR(st.st_mode))
        return 'd';
    if (S_ISLNK(st.st_mode))
        return 'l';
    return '?';
}

inline bool link(const QString& target, const QString& path) {
    return ::symlink(target.toStdString().c_str(), path.toStdString().c_str()) == 0;
}

} // namespace special_files
