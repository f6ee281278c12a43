// A machine is private to the account that runs it: whatever a program of the
// machine creates (folders, files, sockets, the named objects of run/kobj) is
// for that account alone. Every program links this library, so setting the
// file-creation mask when the library is loaded covers each of them before its
// first file, folder or socket exists.
#include <sys/stat.h>

namespace {

[[gnu::constructor]] void MakeCreationPrivate() {
    umask(077);
}

} // namespace
