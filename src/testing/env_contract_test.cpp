// The in-memory environment against the real one: each scenario of the table runs on both, in
// an empty folder, and must give the results Linux documents and the same trace on both (the
// same results, errno values, bytes and status fields, call by call).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "platform/env.h"
#include "testing/memory_env.h"
#include "testing/temp_dir.h"

namespace setup::testing {
namespace {

using platform::Env;

// strerrorname_np, a glibc extension, gives the symbolic name, such as "ENOENT", and null for a
// number it does not know, which is then written in digits.
std::string ErrnoName(int error) {
  const char* name = strerrorname_np(error);
  return name != nullptr ? name : std::to_string(error);
}

// The steps of a scenario: calls on one environment below `root`, each noted in a trace, and
// the faults where a result is not the one Linux documents.
class Steps {
 public:
  Steps(Env& env, std::string root) : env(env), root_(std::move(root)) {}

  // root/relative; the root itself for "".
  std::string P(std::string_view relative) const {
    return relative.empty() ? root_ : root_ + "/" + std::string(relative);
  }
  // The pointer leads into the single buffer held_, and the next call of C overwrites it. A call
  // that needs two paths therefore takes one of them from P(...).c_str(), whose temporary lives
  // until the end of the full expression. Make, Folder, Bytes and Kind use C too.
  const char* C(std::string_view relative) {
    held_ = P(relative);
    return held_.c_str();
  }

  // Notes a call that returns -1 with errno on failure; `error` is the errno it must fail
  // with, 0 where it must succeed. Returns the call's result.
  long Call(std::string_view what, long result, int error = 0) {
    // errno is read before the string work below can change it. A result of 0 or more is noted as
    // plain "ok", so a descriptor that is 4 in one environment and 9 in the other leaves the same
    // trace.
    const int got = result < 0 ? errno : 0;
    const std::string outcome = got == 0 ? "ok" : ErrnoName(got);
    trace += std::string(what) + ": " + outcome + "\n";
    // The trace gets each call, the faults only the departures, for example "open missing: ok,
    // want ENOENT".
    if (got != error) {
      faults += std::string(what) + ": " + outcome + ", want " +
                (error == 0 ? "ok" : ErrnoName(error)) + "\n";
    }
    return result;
  }

  // Notes a value; it must be `want`.
  void Is(std::string_view what, const std::string& got, const std::string& want) {
    trace += std::string(what) + " = " + got + "\n";
    if (got != want) faults += std::string(what) + " = " + got + ", want " + want + "\n";
  }
  void Is(std::string_view what, long got, long want) {
    Is(what, std::to_string(got), std::to_string(want));
  }

  // Makes the file `relative` with `bytes`, mode 0644 (less the umask).
  void Make(std::string_view relative, std::string_view bytes) {
    const int fd = static_cast<int>(
        Call("make " + std::string(relative),
             env.Open(C(relative), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644)));
    // Call has already noted the failure; writing to -1 would only add faults that follow from it.
    if (fd < 0) return;
    Call("write " + std::string(relative),
         env.Write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) ? 0 : -1);
    env.Close(fd);
  }
  void Folder(std::string_view relative) {
    Call("mkdir " + std::string(relative), env.MakeFolderAt(AT_FDCWD, C(relative), 0755));
  }

  // The bytes of the file `relative`, or its errno name in <>.
  std::string Bytes(std::string_view relative) {
    const int fd = env.Open(C(relative), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<" + ErrnoName(errno) + ">";
    return BytesOf(fd);
  }
  // Takes over fd and closes it. Bytes are appended by count, so the zeros of a hole survive, and
  // a read error ends the loop just as the end of the file does.
  std::string BytesOf(int fd) {
    std::string bytes;
    char buffer[64];
    ssize_t n;
    while ((n = env.Read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
    env.Close(fd);
    return bytes;
  }

  // The kind, permission bits and link count of `relative` (lstat), or its errno name.
  std::string Kind(std::string_view relative) {
    struct stat st;
    if (env.LinkStat(C(relative), &st) != 0) return "<" + ErrnoName(errno) + ">";
    return Describe(st);
  }
  static std::string Describe(const struct stat& st) {
    const char* kind = S_ISREG(st.st_mode)   ? "file"
                       : S_ISDIR(st.st_mode) ? "folder"
                       : S_ISLNK(st.st_mode) ? "link"
                                             : "other";
    char text[96];
    // Masking with 07777 keeps the set-user-ID, set-group-ID and sticky bits beside the
    // permissions. A file of three bytes with one name reads "file 0644 nlink=1 size=3".
    std::snprintf(text, sizeof text, "%s %04o nlink=%lu", kind,
                  static_cast<unsigned>(st.st_mode & 07777),
                  static_cast<unsigned long>(st.st_nlink));
    std::string described = text;
    // A folder's size depends on the file system, so it would make the two traces differ without
    // meaning anything.
    if (!S_ISDIR(st.st_mode)) described += " size=" + std::to_string(st.st_size);
    return described;
  }

  Env& env;
  std::string trace;
  std::string faults;

 private:
  std::string root_;
  // Owns the bytes behind the pointer that C returned last.
  std::string held_;
};

struct Scenario {
  const char* name;
  // Some calls succeed only for root, such as giving a file to another user, and others fail only
  // for a user whom permission bits bind, so the two kinds need separate scenarios.
  enum Who { kAnyone, kRoot, kNotRoot } who;  // who may run it on Linux
  std::function<void(Steps&)> run;
};

// A row must close each descriptor it opens, because the test expects none to be left open in
// memory. An open that is expected to fail yields nothing to close. Expected modes such as 0755
// and 0644 hold under a umask that takes nothing from them, such as 022.
const Scenario kScenarios[] = {
    {"open: create, exclusive, missing, kinds", Scenario::kAnyone,
     [](Steps& s) {
       Env& e = s.env;
       s.Folder("d");
       s.Make("f", "x");
       const int fd = static_cast<int>(
           s.Call("create new exclusive", e.Open(s.C("n"), O_CREAT | O_EXCL | O_WRONLY, 0600)));
       e.Close(fd);
       // O_EXCL refuses a name that exists; the later open without it accepts the same file.
       s.Call("create it again exclusive", e.Open(s.C("n"), O_CREAT | O_EXCL | O_WRONLY, 0600),
              EEXIST);
       s.Is("created mode", s.Kind("n"), "file 0600 nlink=1 size=0");
       e.Close(static_cast<int>(
           s.Call("open existing with O_CREAT", e.Open(s.C("n"), O_CREAT | O_RDWR, 0600))));
       s.Call("open missing", e.Open(s.C("missing"), O_RDONLY), ENOENT);
       s.Call("create in a missing folder", e.Open(s.C("missing/x"), O_CREAT | O_WRONLY, 0644),
              ENOENT);
       s.Call("open below a file", e.Open(s.C("f/x"), O_RDONLY), ENOTDIR);
       s.Call("open a file with O_DIRECTORY", e.Open(s.C("f"), O_RDONLY | O_DIRECTORY), ENOTDIR);
       // A trailing slash asks for a folder, so the file f is refused although it exists.
       s.Call("open a file with a slash", e.Open(s.C("f/"), O_RDONLY), ENOTDIR);
       s.Call("open a folder for writing", e.Open(s.C("d"), O_WRONLY), EISDIR);
       // O_CREAT on an existing folder fails even when the access asked for is read-only.
       s.Call("open a folder with O_CREAT", e.Open(s.C("d"), O_RDONLY | O_CREAT, 0644), EISDIR);
       s.Call("create a name with a slash", e.Open(s.C("new/"), O_CREAT | O_WRONLY, 0644), EISDIR);
       // One name may have 255 bytes on Linux, so 256 is the first length that is refused.
       s.Call("a name too long", e.Open(s.C(std::string(256, 'n')), O_RDONLY), ENAMETOOLONG);
       e.Close(static_cast<int>(s.Call(
           "open a folder", e.OpenAt(AT_FDCWD, s.C("d"), O_RDONLY | O_DIRECTORY | O_CLOEXEC))));
       // The empty string goes in directly, since C("") would give the root folder, which opens.
       s.Call("open nothing", e.Open("", O_RDONLY), ENOENT);
     }},
    {"open: links and O_NOFOLLOW", Scenario::kAnyone,
     [](Steps& s) {
       Env& e = s.env;
       s.Make("f", "bytes");
       s.Call("symlink l -> f", e.SymlinkAt("f", AT_FDCWD, s.C("l")));
       s.Is("through the link", s.Bytes("l"), "bytes");
       s.Call("O_NOFOLLOW on a link", e.Open(s.C("l"), O_RDONLY | O_NOFOLLOW), ELOOP);
       // O_PATH with O_NOFOLLOW yields a descriptor for the link itself. It serves for fstat,
       // while reading, flushing and changing the mode through it are refused with EBADF.
       const int path_fd = static_cast<int>(
           s.Call("O_PATH|O_NOFOLLOW on a link", e.Open(s.C("l"), O_PATH | O_NOFOLLOW)));
       struct stat st;
       s.Call("fstat of it", e.FdStat(path_fd, &st));
       // A link's size is the length of its target text, here the one byte of "f".
       s.Is("it is the link", Steps::Describe(st), "link 0777 nlink=1 size=1");
       char byte;
       s.Call("read through O_PATH", e.Read(path_fd, &byte, 1), EBADF);
       s.Call("fsync through O_PATH", e.Sync(path_fd), EBADF);
       s.Call("fchmod through O_PATH", e.ChangeMode(path_fd, 0600), EBADF);
       e.Close(path_fd);
       // With O_EXCL the last link is not followed, so the link's own name already counts as
       // existing.
       s.Call("O_CREAT|O_EXCL on a link", e.Open(s.C("l"), O_CREAT | O_EXCL | O_WRONLY, 0644),
              EEXIST);
       s.Call("symlink dangling -> made", e.SymlinkAt("made", AT_FDCWD, s.C("dangling")));
       s.Call("stat dangling", e.Stat(s.C("dangling"), &st), ENOENT);
       // Without O_EXCL the open follows the link and creates the file it names, so "made" appears
       // and the link is no longer dangling.
       e.Close(static_cast<int>(s.Call("O_CREAT through a dangling link",
                                       e.Open(s.C("dangling"), O_CREAT | O_WRONLY, 0644))));
       s.Is("made", s.Kind("made"), "file 0644 nlink=1 size=0");
       // The open is checked by way of the close: had it returned -1, Close would fail with EBADF.
       s.Call("O_NOFOLLOW on a file",
              e.Close(static_cast<int>(e.Open(s.C("f"), O_RDONLY | O_NOFOLLOW))));
     }},
    {"symbolic links while walking, and their limit", Scenario::kAnyone,
     [](Steps& s) {
       Env& e = s.env;
       s.Folder("a");
       s.Folder("a/b");
       s.Make("a/b/f", "deep");
       s.Make("a/g", "up");
       s.Call("relative link", e.SymlinkAt("a/b", AT_FDCWD, s.C("rel")));
       s.Call("absolute link", e.SymlinkAt(s.P("a/b").c_str(), AT_FDCWD, s.C("abs")));
       s.Is("through the relative link", s.Bytes("rel/f"), "deep");
       s.Is("through the absolute link", s.Bytes("abs/f"), "deep");
       // The link leads to a/b, so ".." is a and the file is a/g. Shortening the path as text to
       // "g" would look in the root, where there is no such file.
       s.Is("'..' after a link is the target's", s.Bytes("rel/../g"), "up");
       // A relative target starts at the folder that holds the link, so "../g" in a/b means a/g.
       s.Call("link in a folder, relative to it", e.SymlinkAt("../g", AT_FDCWD, s.C("a/b/up")));
       s.Is("through it", s.Bytes("rel/up"), "up");
       s.Call("loop x -> y", e.SymlinkAt("y", AT_FDCWD, s.C("x")));
       s.Call("loop y -> x", e.SymlinkAt("x", AT_FDCWD, s.C("y")));
       s.Call("open through a loop", e.Open(s.C("x"), O_RDONLY), ELOOP);
       struct stat st;
       s.Call("stat through a loop", e.Stat(s.C("x/f"), &st), ELOOP);
       // A chain of 40 links resolves; one more is too many.
       for (int i = 1; i <= 41; ++i) {
         // c1 points to a/g and each later link to the one before it, so opening cN follows N
         // links.
         const std::string target = i == 1 ? "a/g" : "c" + std::to_string(i - 1);
         e.SymlinkAt(target.c_str(), AT_FDCWD, s.C("c" + std::to_string(i)));
       }
       s.Is("40 links", s.Bytes("c40"), "up");
       s.Is("41 links", s.Bytes("c41"), "<ELOOP>");
       char target[64];
       const ssize_t n = s.Call("readlink", e.ReadLinkAt(AT_FDCWD, s.C("rel"), target, 64));
       // readlink adds no terminator, so the string is built from the returned length.
       s.Is("its target", std::string(target, n > 0 ? n : 0), "a/b");
       // The target "a/b" has three bytes; a buffer of two receives the first two and the call
       // still succeeds.
       s.Is("readlink into 2 bytes", e.ReadLinkAt(AT_FDCWD, s.C("rel"), target, 2), 2);
       s.Call("readlink of a file", e.ReadLinkAt(AT_FDCWD, s.C("a/g"), target, 64), EINVAL);
       s.Call("readlink of nothing", e.ReadLinkAt(AT_FDCWD, s.C("none"), target, 64), ENOENT);
       // An empty path reads the link that the descriptor names, and nothing else.
       const int link_fd = static_cast<int>(
           s.Call("open the link itself", e.Open(s.C("rel"), O_PATH | O_NOFOLLOW | O_CLOEXEC)));
       const ssize_t m =
           s.Call("readlink of its descriptor", e.ReadLinkAt(link_fd, "", target, 64));
       s.Is("the target by descriptor", std::string(target, m > 0 ? m : 0), "a/b");
       const int folder_fd = static_cast<int>(
           s.Call("open a folder", e.Open(s.C("a"), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
       s.Call("readlink of a folder's descriptor", e.ReadLinkAt(folder_fd, "", target, 64), ENOENT);
       e.Close(link_fd);
       e.Close(folder_fd);
       s.Call("symlink to nothing", e.SymlinkAt("", AT_FDCWD, s.C("empty")), ENOENT);
       s.Call("symlink over a name", e.SymlinkAt("t", AT_FDCWD, s.C("rel")), EEXIST);
       s.Call("symlink in a missing folder", e.SymlinkAt("t", AT_FDCWD, s.C("no/l")), ENOENT);
     }},
    {"read, write, seek, pread, truncate", Scenario::kAnyone,
     [](Steps& s) {
       Env& e = s.env;
       s.Make("f", "abcdef");
       s.Folder("d");
       const int fd = static_cast<int>(s.Call("open read-write", e.Open(s.C("f"), O_RDWR)));
       char buffer[16] = {};
       // The file holds "abcdef". Reading two bytes from 2 gives "cd" and leaves the offset at 4.
       // The pread at 0 does not move it, so the next read gets the last two bytes and the one
       // after that gets 0.
       s.Is("seek to 2", e.Seek(fd, 2, SEEK_SET), 2);
       s.Is("read 2", e.Read(fd, buffer, 2), 2);
       s.Is("bytes", std::string(buffer, 2), "cd");
       s.Is("pread 3 at 0", e.PRead(fd, buffer, 3, 0), 3);
       s.Is("its bytes", std::string(buffer, 3), "abc");
       s.Is("read on after pread", e.Read(fd, buffer, 16), 2);
       s.Is("at the end", e.Read(fd, buffer, 16), 0);
       s.Is("seek to the end less 1", e.Seek(fd, -1, SEEK_END), 5);
       // From 5 on by 2 is 7, past the six bytes of the file. That is allowed; only an offset
       // below zero is refused.
       s.Is("seek on by 2", e.Seek(fd, 2, SEEK_CUR), 7);
       s.Call("seek before the start", e.Seek(fd, -9, SEEK_SET), EINVAL);
       s.Call("seek whence 99", e.Seek(fd, 0, 99), EINVAL);
       s.Call("pread at -1", e.PRead(fd, buffer, 1, -1), EINVAL);
       s.Is("seek to 8", e.Seek(fd, 8, SEEK_SET), 8);
       s.Is("write past the end", e.Write(fd, "Z", 1), 1);
       // Writing at 8 into a file of six bytes fills 6 and 7 with zeros, nine bytes in all. The
       // length is given to std::string because the literal contains zeros.
       s.Is("file with a hole", s.Bytes("f"), std::string("abcdef\0\0Z", 9));
       s.Call("truncate to 3", e.Truncate(fd, 3));
       s.Is("truncated", s.Bytes("f"), "abc");
       s.Call("truncate to 5", e.Truncate(fd, 5));
       s.Is("grown with zeros", s.Bytes("f"), std::string("abc\0\0", 5));
       s.Call("truncate to -1", e.Truncate(fd, -1), EINVAL);
       e.Close(fd);
       const int ro = static_cast<int>(s.Call("open read-only", e.Open(s.C("f"), O_RDONLY)));
       s.Call("write read-only", e.Write(ro, "x", 1), EBADF);
       // A read-only descriptor gives EINVAL for truncation but EBADF for a write.
       s.Call("truncate read-only", e.Truncate(ro, 0), EINVAL);
       e.Close(ro);
       const int wo = static_cast<int>(s.Call("open write-only", e.Open(s.C("f"), O_WRONLY)));
       s.Call("read write-only", e.Read(wo, buffer, 1), EBADF);
       e.Close(wo);
       const int dir = static_cast<int>(s.Call("open folder", e.Open(s.C("d"), O_RDONLY)));
       s.Call("read a folder", e.Read(dir, buffer, 1), EISDIR);
       s.Call("pread a folder", e.PRead(dir, buffer, 1, 0), EISDIR);
       e.Close(dir);
       // The opens in between may have reused this number, but they are all closed by now, so it
       // names nothing again.
       s.Call("read a closed descriptor", e.Read(fd, buffer, 1), EBADF);
       s.Call("close it again", e.Close(fd), EBADF);
       s.Call("close -1", e.Close(-1), EBADF);
     }},
    {"O_TRUNC, O_APPEND and the status flags", Scenario::kAnyone,
     [](Steps& s) {
       Env& e = s.env;
       s.Make("f", "hello");
       const int fd = static_cast<int>(
           s.Call("open O_TRUNC|O_APPEND", e.Open(s.C("f"), O_RDWR | O_TRUNC | O_APPEND)));
       s.Is("emptied", s.Kind("f"), "file 0644 nlink=1 size=0");
       e.Write(fd, "ab", 2);
       e.Seek(fd, 0, SEEK_SET);
       e.Write(fd, "cd", 2);
       // O_APPEND moves each write to the end of the file, so seeking to 0 does not make "cd"
       // overwrite "ab".
       s.Is("appended after a seek", s.Bytes("f"), "abcd");
       char flags[32];
       std::snprintf(flags, sizeof flags, "%o", e.GetStatusFlags(fd));
       // The octal digits are the x86-64 values: 2 for O_RDWR, 2000 for O_APPEND and 100000 for
       // the large-file bit that the kernel adds. O_TRUNC acts during the open only and is not
       // reported.
       s.Is("F_GETFL", flags, "102002");
       s.Call("clear O_APPEND", e.SetStatusFlags(fd, O_RDWR | O_NONBLOCK));
       std::snprintf(flags, sizeof flags, "%o", e.GetStatusFlags(fd));
       // O_NONBLOCK (4000) has taken the place of O_APPEND (2000). The access mode passed along is
       // ignored by F_SETFL, which cannot change it.
       s.Is("F_GETFL after F_SETFL", flags, "104002");
       e.Seek(fd, 0, SEEK_SET);
       e.Write(fd, "X", 1);
       // With O_APPEND gone the seek counts again, and the X replaces the first byte of "abcd".
       s.Is("written in place", s.Bytes("f"), "Xbcd");
       e.Close(fd);
       const int dir = e.Open(s.C(""), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
       std::snprintf(flags, sizeof flags, "%o", e.GetStatusFlags(dir));
       // Made up of 400000 for O_NOFOLLOW, 200000 for O_DIRECTORY and 100000 for the large-file
       // bit. O_CLOEXEC belongs to the descriptor and is not a status flag.
       s.Is("F_GETFL of a folder", flags, "700000");
       e.Close(dir);
       const int path = e.Open(s.C(""), O_PATH | O_CLOEXEC);
       std::snprintf(flags, sizeof flags, "%o", e.GetStatusFlags(path));
       s.Is("F_GETFL of O_PATH", flags, "10000000");
       s.Call("F_SETFL of O_PATH", e.SetStatusFlags(path, O_APPEND), EBADF);
       e.Close(path);
     }},
    {"copy_file_range and shared offsets", Scenario::kAnyone,
     [](Steps& s) {
       Env& e = s.env;
       s.Make("in", "0123456789");
       s.Folder("d");
       const int in = e.Open(s.C("in"), O_RDONLY);
       const int out = e.Open(s.C("out"), O_CREAT | O_WRONLY, 0644);
       off_t from = 2;
       off_t to = 0;
       // Offsets passed by pointer are advanced, from 2 to 5 and from 0 to 3, while the
       // descriptors' own offsets stay where they were. That is why out needs the seek to 3 before
       // the next copy.
       s.Is("copy 3 from 2", e.CopyFileRange(in, &from, out, &to, 3), 3);
       s.Is("offsets moved", std::to_string(from) + "," + std::to_string(to), "5,3");
       e.Seek(out, 3, SEEK_SET);
       // The offset of in is still 0, so "0123" lands behind "234" and leaves out at 7.
       s.Is("copy by the descriptors' offsets", e.CopyFileRange(in, nullptr, out, nullptr, 4), 4);
       s.Is("copied", s.Bytes("out"), "2340123");
       off_t at = 8;
       // Only "89" lies between offset 8 and the end at 10, so two of the four bytes are copied,
       // to offset 7 of out.
       s.Is("copy up to the end", e.CopyFileRange(in, &at, out, nullptr, 4), 2);
       s.Is("copied to the descriptor's offset", s.Bytes("out"), "234012389");
       from = 20;
       s.Is("copy from beyond the end", e.CopyFileRange(in, &from, out, nullptr, 4), 0);
       s.Call("copy from a write-only file", e.CopyFileRange(out, nullptr, out, nullptr, 1), EBADF);
       const int appending = e.Open(s.C("out"), O_WRONLY | O_APPEND);
       s.Call("copy to an O_APPEND file", e.CopyFileRange(in, nullptr, appending, nullptr, 1),
              EBADF);
       const int dir = e.Open(s.C("d"), O_RDONLY);
       s.Call("copy from a folder", e.CopyFileRange(dir, nullptr, out, nullptr, 1), EISDIR);
       e.Close(dir);
       e.Close(appending);
       e.Close(out);
       // A duplicate shares the open file and its offset. After two bytes are read through in, dup
       // goes on at "23".
       const int dup = static_cast<int>(s.Call("dup", e.DuplicateFd(in)));
       char buffer[4];
       e.Seek(in, 0, SEEK_SET);
       e.Read(in, buffer, 2);
       s.Is("the copy reads on", e.Read(dup, buffer, 2), 2);
       s.Is("from the shared offset", std::string(buffer, 2), "23");
       e.Close(in);
       // Closing in removes one of two references; the open file lives on until dup is closed as
       // well.
       s.Is("the copy outlives the original", e.Read(dup, buffer, 1), 1);
       s.Call("dup of a closed descriptor", e.DuplicateFd(in), EBADF);
       e.Close(dup);
     }},
    {"rename", Scenario::kAnyone,
     [](Steps& s) {
       Env& e = s.env;
       auto rename = [&](const char* what, std::string_view from, std::string_view to,
                         unsigned flags, int error) {
         // The source needs a string of its own, because the call to C for the target would
         // overwrite a source path held in the same buffer.
         const std::string source = s.P(from);
         s.Call(what, e.RenameAt(AT_FDCWD, source.c_str(), AT_FDCWD, s.C(to), flags), error);
       };
       s.Make("a", "A");
       s.Make("b", "B");
       s.Folder("d");
       s.Folder("e");
       s.Folder("full");
       s.Make("full/x", "X");
       rename("a file over a file", "a", "b", 0, 0);
       // Two results in one string: b now holds "A" and a is gone.
       s.Is("replaced", s.Bytes("b") + s.Bytes("a"), "A<ENOENT>");
       s.Make("a", "A2");
       rename("RENAME_NOREPLACE over a file", "a", "b", RENAME_NOREPLACE, EEXIST);
       rename("RENAME_NOREPLACE to a new name", "a", "c", RENAME_NOREPLACE, 0);
       rename("RENAME_EXCHANGE", "b", "c", RENAME_EXCHANGE, 0);
       // Before the exchange b held "A" and c held "A2"; afterwards the two together read "A2" and
       // "A".
       s.Is("exchanged", s.Bytes("b") + s.Bytes("c"), "A2A");
       rename("RENAME_EXCHANGE with nothing", "b", "none", RENAME_EXCHANGE, ENOENT);
       rename("both flags", "b", "c", RENAME_EXCHANGE | RENAME_NOREPLACE, EINVAL);
       rename("a folder onto an empty folder", "d", "e", 0, 0);
       s.Is("moved", s.Kind("d") + s.Kind("e"), "<ENOENT>folder 0755 nlink=2");
       rename("a folder onto a full folder", "e", "full", 0, ENOTEMPTY);
       rename("a folder onto a file", "e", "b", 0, ENOTDIR);
       rename("a file onto a folder", "b", "e", 0, EISDIR);
       rename("a folder into itself", "full", "full/sub", 0, EINVAL);
       // The target contains the source, and Linux answers that with ENOTEMPTY rather than the
       // EISDIR of an unrelated folder.
       rename("a file onto its own folder", "full/x", "full", 0, ENOTEMPTY);
       rename("nothing", "none", "z", 0, ENOENT);
       rename("into a missing folder", "b", "none/z", 0, ENOENT);
       rename("below a file", "b", "c/z", 0, ENOTDIR);
       // The slash demands a folder, and b is a file, so the new name is refused.
       rename("a file with a slash", "b", "z/", 0, ENOTDIR);
       rename("a name onto itself", "b", "b", 0, 0);
       s.Call("hard link h of b", e.LinkAt(AT_FDCWD, s.C("b"), AT_FDCWD, s.P("h").c_str(), 0));
       // When both names belong to the same file, rename succeeds and does nothing, so b does not
       // disappear.
       rename("one name of a file onto another", "b", "h", 0, 0);
       s.Is("both names stay", s.Kind("b") + " " + s.Kind("h"),
            "file 0644 nlink=2 size=2 file 0644 nlink=2 size=2");
       // The entries "." and ".." cannot be renamed or replaced, and Linux reports EBUSY for them.
       rename("'.'", ".", "z", 0, EBUSY);
       rename("onto '.'", "b", ".", 0, EBUSY);
       rename("a file over a file in another folder", "b", "full/x", 0, 0);
       s.Call("link l -> e", e.SymlinkAt("e", AT_FDCWD, s.C("l")));
       // Rename acts on the link and not on its target, so folder e stays in its place.
       rename("the link", "l", "l2", 0, 0);
       s.Is("moved the link", s.Kind("l2") + " " + s.Kind("e"),
            "link 0777 nlink=1 size=1 folder 0755 nlink=2");
     }},
    {"unlink and rmdir", Scenario::kAnyone,
     [](Steps& s) {
       Env& e = s.env;
       s.Make("f", "x");
       s.Folder("d");
       s.Folder("full");
       s.Make("full/x", "x");
       s.Call("link l -> d", e.SymlinkAt("d", AT_FDCWD, s.C("l")));
       // Linux answers EISDIR here, where POSIX names EPERM.
       s.Call("unlink a folder", e.UnlinkAt(AT_FDCWD, s.C("d"), 0), EISDIR);
       s.Call("rmdir a file", e.UnlinkAt(AT_FDCWD, s.C("f"), AT_REMOVEDIR), ENOTDIR);
       s.Call("rmdir a full folder", e.UnlinkAt(AT_FDCWD, s.C("full"), AT_REMOVEDIR), ENOTEMPTY);
       s.Call("unlink nothing", e.UnlinkAt(AT_FDCWD, s.C("none"), 0), ENOENT);
       s.Call("unlink a file with a slash", e.UnlinkAt(AT_FDCWD, s.C("f/"), 0), ENOTDIR);
       // The last part of the path decides: "." is refused with EINVAL, while ".." names a folder
       // that still holds d and so gives ENOTEMPTY.
       s.Call("rmdir '.'", e.UnlinkAt(AT_FDCWD, s.C("d/."), AT_REMOVEDIR), EINVAL);
       s.Call("rmdir '..'", e.UnlinkAt(AT_FDCWD, s.C("d/.."), AT_REMOVEDIR), ENOTEMPTY);
       s.Call("unlink with flags 1", e.UnlinkAt(AT_FDCWD, s.C("f"), 1), EINVAL);
       // A link to a folder is not a folder, so it goes without AT_REMOVEDIR.
       s.Call("unlink the link", e.UnlinkAt(AT_FDCWD, s.C("l"), 0));
       s.Is("its target stays", s.Kind("d"), "folder 0755 nlink=2");
       s.Call("unlink a file", e.UnlinkAt(AT_FDCWD, s.C("f"), 0));
       s.Call("rmdir an empty folder", e.UnlinkAt(AT_FDCWD, s.C("d"), AT_REMOVEDIR));
       s.Is("gone", s.Kind("f") + s.Kind("d"), "<ENOENT><ENOENT>");
       s.Call("mkdir", e.MakeFolderAt(AT_FDCWD, s.C("m"), 0777));
       // 0777 less a umask of 022 is 0755. The row expects that umask of the process that runs the
       // tests.
       s.Is("mode less the umask", s.Kind("m"), "folder 0755 nlink=2");
       s.Call("mkdir again", e.MakeFolderAt(AT_FDCWD, s.C("m"), 0777), EEXIST);
       s.Call("mkdir over a file", e.MakeFolderAt(AT_FDCWD, s.C("full/x"), 0777), EEXIST);
       s.Call("dangling link", e.SymlinkAt("none", AT_FDCWD, s.C("dl")));
       // mkdir does not follow the last link, so the link's name counts as taken although its
       // target does not exist.
       s.Call("mkdir on a dangling link", e.MakeFolderAt(AT_FDCWD, s.C("dl"), 0777), EEXIST);
       s.Call("mkdir in nothing", e.MakeFolderAt(AT_FDCWD, s.C("none/x"), 0777), ENOENT);
       s.Call("mkdir below a file", e.MakeFolderAt(AT_FDCWD, s.C("full/x/y"), 0777), ENOTDIR);
       s.Call("mkdir with a slash", e.MakeFolderAt(AT_FDCWD, s.C("s/"), 0700));
       // A folder has two links of its own and one for each subfolder. Here full, m and s remain,
       // which makes five; the file and the links add nothing.
       s.Is("the folder counts its folders", s.Kind(""), "folder 0700 nlink=5");
     }},
    {"hard links and status", Scenario::kAnyone,
     [](Steps& s) {
       Env& e = s.env;
       s.Make("f", "one");
       s.Folder("d");
       s.Folder("d/sub");
       s.Call("link h -> f", e.LinkAt(AT_FDCWD, s.C("f"), AT_FDCWD, s.P("h").c_str(), 0));
       struct stat a;
       struct stat b;
       e.Stat(s.C("f"), &a);
       e.Stat(s.C("h"), &b);
       s.Is("same inode", a.st_ino == b.st_ino && a.st_dev == b.st_dev ? "yes" : "no", "yes");
       s.Is("two names", s.Kind("f"), "file 0644 nlink=2 size=3");
       // h and f are one file, so "two" appended through h is read back through f as "onetwo".
       const int fd = e.Open(s.C("h"), O_WRONLY | O_APPEND);
       e.Write(fd, "two", 3);
       e.Close(fd);
       s.Is("written through the other name", s.Bytes("f"), "onetwo");
       s.Call("unlink f", e.UnlinkAt(AT_FDCWD, s.C("f"), 0));
       s.Is("one name left", s.Kind("h"), "file 0644 nlink=1 size=6");
       s.Call("link a folder", e.LinkAt(AT_FDCWD, s.C("d"), AT_FDCWD, s.P("d2").c_str(), 0), EPERM);
       s.Call("link onto a name", e.LinkAt(AT_FDCWD, s.C("h"), AT_FDCWD, s.P("d").c_str(), 0),
              EEXIST);
       s.Call("link nothing", e.LinkAt(AT_FDCWD, s.C("none"), AT_FDCWD, s.P("n").c_str(), 0),
              ENOENT);
       s.Call("link into nothing", e.LinkAt(AT_FDCWD, s.C("h"), AT_FDCWD, s.P("none/n").c_str(), 0),
              ENOENT);
       s.Call("symlink l -> h", e.SymlinkAt("h", AT_FDCWD, s.C("l")));
       // Without AT_SYMLINK_FOLLOW the link itself gets a second name, so its own link count rises
       // to 2. With the flag, below, the file h gets the new name instead.
       s.Call("link the link", e.LinkAt(AT_FDCWD, s.C("l"), AT_FDCWD, s.P("l2").c_str(), 0));
       s.Is("a second name of the link", s.Kind("l2"), "link 0777 nlink=2 size=1");
       s.Call("link what the link names",
              e.LinkAt(AT_FDCWD, s.C("l"), AT_FDCWD, s.P("h2").c_str(), AT_SYMLINK_FOLLOW));
       s.Is("a second name of the file", s.Kind("h2"), "file 0644 nlink=2 size=6");
       s.Is("a folder counts its folders", s.Kind("d"), "folder 0755 nlink=3");
       struct stat st;
       s.Call("stat through the link", e.Stat(s.C("l"), &st));
       s.Is("the file's", Steps::Describe(st), "file 0644 nlink=2 size=6");
       s.Call("fstatat without following", e.StatAt(AT_FDCWD, s.C("l"), &st, AT_SYMLINK_NOFOLLOW));
       s.Is("the link's", Steps::Describe(st), "link 0777 nlink=2 size=1");
       s.Call("stat a file with a slash", e.Stat(s.C("h/"), &st), ENOTDIR);
       s.Call("stat nothing", e.Stat(s.C("none"), &st), ENOENT);
       const int dir = e.Open(s.C("d"), O_RDONLY | O_DIRECTORY);
       s.Call("fstatat relative to a folder", e.StatAt(dir, "sub", &st, 0));
       s.Is("its entry", Steps::Describe(st), "folder 0755 nlink=2");
       // AT_EMPTY_PATH with an empty path means the descriptor's own folder, whose count of 3
       // comes from its one subfolder.
       s.Call("fstatat AT_EMPTY_PATH", e.StatAt(dir, "", &st, AT_EMPTY_PATH));
       s.Is("the folder itself", Steps::Describe(st), "folder 0755 nlink=3");
       s.Call("fstatat a bad descriptor", e.StatAt(1000, "sub", &st, 0), EBADF);
       const int file = e.Open(s.C("h"), O_RDONLY);
       s.Call("fstatat relative to a file", e.StatAt(file, "sub", &st, 0), ENOTDIR);
       // An absolute path makes the descriptor irrelevant, so this works although the same
       // descriptor failed with ENOTDIR for a relative name.
       s.Call("fstatat of an absolute path ignores the descriptor",
              e.StatAt(file, s.C("d"), &st, 0));
       e.Close(file);
       e.Close(dir);
     }},
    {"folder descriptors after a rename and a removal", Scenario::kAnyone,
     [](Steps& s) {
       Env& e = s.env;
       s.Folder("a");
       s.Folder("gone");
       const int dir =
           static_cast<int>(s.Call("open a", e.Open(s.C("a"), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
       // The descriptor stays bound to the folder and not to its name, so what is created through
       // it afterwards appears below b.
       s.Call("rename a -> b", e.RenameAt(AT_FDCWD, s.C("a"), AT_FDCWD, s.P("b").c_str(), 0));
       const int fd = static_cast<int>(
           s.Call("create x through the descriptor", e.OpenAt(dir, "x", O_CREAT | O_WRONLY, 0644)));
       e.Write(fd, "x", 1);
       e.Close(fd);
       s.Is("in b", s.Bytes("b/x"), "x");
       s.Call("mkdir through the descriptor", e.MakeFolderAt(dir, "sub", 0755));
       s.Call("rename through descriptors", e.RenameAt(dir, "x", dir, "sub/y", 0));
       s.Is("moved", s.Bytes("b/sub/y"), "x");
       s.Call("unlink through the descriptor", e.UnlinkAt(dir, "sub/y", 0));
       e.Close(dir);
       // Kept open across the rmdir, so that the calls below meet a folder that still exists but
       // has no name.
       const int gone = e.Open(s.C("gone"), O_RDONLY | O_DIRECTORY);
       s.Call("rmdir gone", e.UnlinkAt(AT_FDCWD, s.C("gone"), AT_REMOVEDIR));
       s.Call("create in the removed folder", e.OpenAt(gone, "n", O_CREAT | O_WRONLY, 0644),
              ENOENT);
       s.Call("mkdir in the removed folder", e.MakeFolderAt(gone, "n", 0755), ENOENT);
       struct stat st;
       s.Call("fstat of it", e.FdStat(gone, &st));
       s.Is("no names", Steps::Describe(st), "folder 0755 nlink=0");
       const auto listed = e.ListFolder(gone);
       // ListFolder reports failure by an empty optional, which is turned into the 0 or -1 that
       // Call expects.
       s.Call("list it", listed ? 0 : -1);
       // 99 stands for a failed listing, so that it cannot pass for an empty one.
       s.Is("nothing listed", listed ? listed->size() : 99, 0);
       e.Close(gone);
     }},
    {"flock", Scenario::kAnyone,
     [](Steps& s) {
       Env& e = s.env;
       s.Make("f", "");
       s.Folder("d");
       const int one = e.Open(s.C("f"), O_RDONLY | O_CLOEXEC);
       // flock binds a lock to the open file. Two separate opens compete even within one process,
       // while a duplicate shares the lock of its original. LOCK_NB turns each conflict into an
       // error; without it the call would wait for a lock that this same thread holds.
       const int two = e.Open(s.C("f"), O_RDONLY | O_CLOEXEC);
       s.Call("LOCK_EX on one", e.Lock(one, LOCK_EX | LOCK_NB));
       s.Call("LOCK_EX on two", e.Lock(two, LOCK_EX | LOCK_NB), EWOULDBLOCK);
       s.Call("LOCK_SH on two", e.Lock(two, LOCK_SH | LOCK_NB), EWOULDBLOCK);
       const int copy = e.DuplicateFd(one);
       // The copy already holds this lock through the shared open file, so asking again succeeds.
       s.Call("LOCK_EX on a copy of one", e.Lock(copy, LOCK_EX | LOCK_NB));
       e.Close(one);
       // Closing one did not release the lock, because the copy still refers to the same open
       // file.
       s.Call("LOCK_EX on two while the copy is open", e.Lock(two, LOCK_EX | LOCK_NB), EWOULDBLOCK);
       e.Close(copy);
       s.Call("LOCK_EX on two after the last close", e.Lock(two, LOCK_EX | LOCK_NB));
       s.Call("LOCK_UN on two", e.Lock(two, LOCK_UN));
       const int three = e.Open(s.C("f"), O_RDONLY | O_CLOEXEC);
       s.Call("LOCK_SH on two", e.Lock(two, LOCK_SH | LOCK_NB));
       s.Call("LOCK_SH on three", e.Lock(three, LOCK_SH | LOCK_NB));
       // Two shared locks can stand side by side, but an exclusive one cannot be had until two is
       // closed.
       s.Call("LOCK_EX on three beside a shared lock", e.Lock(three, LOCK_EX | LOCK_NB),
              EWOULDBLOCK);
       e.Close(two);
       s.Call("LOCK_EX on three alone", e.Lock(three, LOCK_EX | LOCK_NB));
       e.Close(three);
       const int dir = e.Open(s.C("d"), O_RDONLY | O_DIRECTORY);
       s.Call("LOCK_EX on a folder", e.Lock(dir, LOCK_EX | LOCK_NB));
       e.Close(dir);
       const int path = e.Open(s.C("f"), O_PATH);
       s.Call("LOCK_EX through O_PATH", e.Lock(path, LOCK_EX | LOCK_NB), EBADF);
       e.Close(path);
       s.Call("LOCK_EX on a closed descriptor", e.Lock(three, LOCK_EX | LOCK_NB), EBADF);
     }},
    {"listing, real paths and the current directory", Scenario::kAnyone,
     [](Steps& s) {
       Env& e = s.env;
       s.Make("f", "");
       s.Folder("d");
       s.Folder("d/e");
       s.Call("symlink l -> d/e", e.SymlinkAt("d/e", AT_FDCWD, s.C("l")));
       const int dir = e.Open(s.C(""), O_RDONLY | O_DIRECTORY);
       const int file = e.Open(s.C("f"), O_RDONLY);
       auto listed = e.ListFolder(dir);
       std::string names;
       if (listed) {
         // The order of a listing is up to the file system, so the names are sorted before they
         // enter the trace.
         std::sort(listed->begin(), listed->end(),
                   [](const auto& x, const auto& y) { return x.name < y.name; });
         for (const auto& entry : *listed) {
           // The suffix shows the entry's type: "/" for a folder, "@" for a link and none for a
           // file. l is listed as the link it is and not as its target.
           names += entry.name + (entry.type == DT_DIR   ? "/ "
                                  : entry.type == DT_LNK ? "@ "
                                  : entry.type == DT_REG ? " "
                                                         : "? ");
         }
       }
       s.Is("listed", names, "d/ f l@ ");
       // A second listing through the same descriptor must give all three entries again, so it may
       // not go on from where the first one ended.
       s.Is("listed twice", e.ListFolder(dir) ? e.ListFolder(dir)->size() : 0, 3);
       s.Call("list a file", e.ListFolder(file) ? 0 : -1, ENOTDIR);
       s.Call("list a bad descriptor", e.ListFolder(999) ? 0 : -1, EBADF);
       e.Close(file);
       e.Close(dir);
       // The scratch folder's path may itself contain links, so the resolved form is what the
       // results below are compared with.
       const std::string root = e.RealPath(s.C("")).value_or("?");
       auto real = [&](std::string_view relative) {
         const auto path = e.RealPath(s.C(relative));
         if (!path) return "<" + ErrnoName(errno) + ">";
         // The two environments work below different roots, so the root is replaced by a fixed
         // word to keep the traces comparable.
         return path->starts_with(root) ? "ROOT" + path->substr(root.size()) : *path;
       };
       s.Is("realpath through a link", real("l"), "ROOT/d/e");
       s.Is("realpath with . and ..", real("d/./e/../../f"), "ROOT/f");
       s.Is("realpath through a link and ..", real("l/.."), "ROOT/d");
       s.Is("realpath of nothing", real("none"), "<ENOENT>");
       s.Is("realpath of a file with a slash", real("f/"), "<ENOTDIR>");
       // On Linux the current directory belongs to the whole process, so it is saved here and
       // restored at the end; later tests would otherwise start in a folder that is gone.
       const std::string before = e.CurrentDirectory();
       s.Call("chdir d", e.ChangeDirectory(s.C("d")));
       s.Is("getcwd", e.CurrentDirectory().substr(root.size()), "/d");
       // The current directory is d, so "e" resolves to d/e.
       s.Is("a relative name", e.RealPath("e").value_or("?").substr(root.size()), "/d/e");
       s.Call("mkdir relative", e.MakeFolderAt(AT_FDCWD, "rel", 0755));
       s.Is("made in d", s.Kind("d/rel"), "folder 0755 nlink=2");
       s.Call("chdir to a file", e.ChangeDirectory(s.C("f")), ENOTDIR);
       s.Call("chdir to nothing", e.ChangeDirectory(s.C("none")), ENOENT);
       s.Call("rmdir d/rel", e.UnlinkAt(AT_FDCWD, s.C("d/rel"), AT_REMOVEDIR));
       s.Call("chdir d/e", e.ChangeDirectory(s.C("d/e")));
       s.Call("rmdir it", e.UnlinkAt(AT_FDCWD, s.C("d/e"), AT_REMOVEDIR));
       const std::string gone = e.CurrentDirectory();
       // An empty string means failure, and Call then reads the errno that CurrentDirectory left.
       s.Call("getcwd of a removed folder", gone.empty() ? -1 : 0, ENOENT);
       e.ChangeDirectory(before.c_str());
     }},
    {"exchanging a folder and a file, empty paths, not following", Scenario::kAnyone,
     [](Steps& s) {
       Env& e = s.env;
       s.Folder("d");
       s.Make("d/in", "in");
       s.Make("f", "f");
       s.Folder("x");
       const std::string d = s.P("d");
       // An exchange asks only that both names exist. Unlike a plain rename, it may swap a folder
       // with a file.
       s.Call("RENAME_EXCHANGE d and f",
              e.RenameAt(AT_FDCWD, d.c_str(), AT_FDCWD, s.C("f"), RENAME_EXCHANGE));
       s.Is("d is the file", s.Bytes("d"), "f");
       s.Is("f is the folder", s.Bytes("f/in"), "in");
       s.Call("RENAME_EXCHANGE a folder into itself",
              e.RenameAt(AT_FDCWD, s.P("f").c_str(), AT_FDCWD, s.C("f/in"), RENAME_EXCHANGE),
              EINVAL);
       s.Call("dangling link", e.SymlinkAt("none", AT_FDCWD, s.C("dl")));
       s.Call("access it", e.Access(AT_FDCWD, s.C("dl"), F_OK, 0), ENOENT);
       s.Call("access the link itself", e.Access(AT_FDCWD, s.C("dl"), F_OK, AT_SYMLINK_NOFOLLOW));
       // Only the read, write and execute bits, 0 to 7 together, make a valid mode, so 8 is
       // refused.
       s.Call("access mode 8", e.Access(AT_FDCWD, s.C("d"), 8, 0), EINVAL);
       // d is the regular file since the exchange, so it can be opened for writing.
       const int fd = e.Open(s.C("d"), O_RDWR);
       s.Is("write nothing", e.Write(fd, "", 0), 0);
       char byte;
       s.Is("read nothing", e.Read(fd, &byte, 0), 0);
       // An ID of -1 means "leave as it is". With AT_EMPTY_PATH the empty path stands for fd
       // itself; without the flag, below, it is a missing name.
       s.Call(
           "fchownat AT_EMPTY_PATH keeping both",
           e.ChangeOwnerAt(fd, "", static_cast<uid_t>(-1), static_cast<gid_t>(-1), AT_EMPTY_PATH));
       s.Call("fchownat of nothing", e.ChangeOwnerAt(fd, "", -1, -1, 0), ENOENT);
       e.Close(fd);
       const int dir = e.Open(s.C("x"), O_RDONLY | O_DIRECTORY);
       const std::string before = e.CurrentDirectory();
       s.Call("chdir x", e.ChangeDirectory(s.C("x")));
       struct stat st;
       // AT_FDCWD with an empty path means the current folder, so the scenario moves to x first,
       // whose two links it then sees.
       s.Call("fstatat(AT_FDCWD, \"\", AT_EMPTY_PATH)", e.StatAt(AT_FDCWD, "", &st, AT_EMPTY_PATH));
       s.Is("the current folder", Steps::Describe(st), "folder 0755 nlink=2");
       s.Call("fstatat(\"\") without AT_EMPTY_PATH", e.StatAt(dir, "", &st, 0), ENOENT);
       s.Call("fstatat with flags 1", e.StatAt(dir, "a", &st, 1), EINVAL);
       e.Close(dir);
       e.ChangeDirectory(before.c_str());
     }},
    {"modes, owners, access and flushes", Scenario::kRoot,
     [](Steps& s) {
       Env& e = s.env;
       s.Make("f", "x");
       s.Call("symlink l -> f", e.SymlinkAt("f", AT_FDCWD, s.C("l")));
       const int fd = e.Open(s.C("f"), O_RDONLY);
       s.Call("fchmod 04751", e.ChangeMode(fd, 04751));
       s.Is("mode", s.Kind("f"), "file 4751 nlink=1 size=1");
       s.Call("fchown 1234:5678", e.ChangeOwner(fd, 1234, 5678));
       struct stat st;
       e.FdStat(fd, &st);
       s.Is("owner", std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid), "1234:5678");
       // A change of owner clears set-user-ID on an executable file even when root makes it, so
       // 4751 becomes 0751.
       s.Is("set-user-ID cleared", s.Kind("f"), "file 0751 nlink=1 size=1");
       s.Call("fchown keeping both", e.ChangeOwner(fd, -1, -1));
       s.Call("lchown the link", e.ChangeOwnerAt(AT_FDCWD, s.C("l"), 42, 43, AT_SYMLINK_NOFOLLOW));
       e.LinkStat(s.C("l"), &st);
       s.Is("link's owner", std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid), "42:43");
       e.FdStat(fd, &st);
       s.Is("file's owner", std::to_string(st.st_uid), "1234");
       // Flags of 0 follow the link, so the file's owner changes to 7. The group, given as -1,
       // stays.
       s.Call("chown through the link", e.ChangeOwnerAt(AT_FDCWD, s.C("l"), 7, -1, 0));
       e.FdStat(fd, &st);
       s.Is("file's owner now", std::to_string(st.st_uid), "7");
       s.Call("chown nothing", e.ChangeOwnerAt(AT_FDCWD, s.C("none"), 7, -1, 0), ENOENT);
       s.Call("fsync read-only", e.Sync(fd));
       s.Call("fdatasync", e.DataSync(fd));
       s.Call("sync_file_range", e.StartWriteBack(fd, 0, 0));
       s.Call("sync_file_range at -1", e.StartWriteBack(fd, -1, 0), EINVAL);
       e.Close(fd);
       s.Call("fsync a closed descriptor", e.Sync(fd), EBADF);
       const int dir = e.Open(s.C(""), O_RDONLY | O_DIRECTORY);
       s.Call("fsync a folder", e.Sync(dir));
       e.Close(dir);
       s.Call("access F_OK", e.Access(AT_FDCWD, s.C("f"), F_OK, 0));
       s.Call("access nothing", e.Access(AT_FDCWD, s.C("none"), F_OK, 0), ENOENT);
       s.Call("access W_OK by root", e.Access(AT_FDCWD, s.C("f"), W_OK, AT_EACCESS));
       // Root passes the read and write checks whatever the mode says, but may execute a file only
       // if at least one execute bit is set. 0751 has one and the 0644 file below has none.
       s.Call("access X_OK of 0751 by root", e.Access(AT_FDCWD, s.C("f"), X_OK, AT_EACCESS));
       s.Make("plain", "");
       s.Call("access X_OK of 0644 by root", e.Access(AT_FDCWD, s.C("plain"), X_OK, AT_EACCESS),
              EACCES);
       s.Call("access X_OK of a folder", e.Access(AT_FDCWD, s.C(""), X_OK, AT_EACCESS));
     }},
    {"permissions of an owner who is not root", Scenario::kNotRoot,
     [](Steps& s) {
       Env& e = s.env;
       s.Make("f", "x");
       s.Folder("ro");
       s.Make("ro/in", "y");
       s.Folder("closed");
       s.Make("closed/in", "z");
       s.Folder("blind");
       const int fd = e.Open(s.C("f"), O_RDONLY);
       s.Call("fchmod own file 0444", e.ChangeMode(fd, 0444));
       s.Call("fchown to root", e.ChangeOwner(fd, 0, -1), EPERM);
       e.Close(fd);
       s.Call("open 0444 for writing", e.Open(s.C("f"), O_WRONLY), EACCES);
       // O_TRUNC changes the file, so it needs write permission even in a read-only open.
       s.Call("open 0444 with O_TRUNC", e.Open(s.C("f"), O_RDONLY | O_TRUNC), EACCES);
       e.Close(static_cast<int>(s.Call("open 0444 for reading", e.Open(s.C("f"), O_RDONLY))));
       s.Call("access W_OK of 0444", e.Access(AT_FDCWD, s.C("f"), W_OK, AT_EACCESS), EACCES);
       s.Call("access X_OK of 0444", e.Access(AT_FDCWD, s.C("f"), X_OK, AT_EACCESS), EACCES);
       // Opened before their modes change, so that the scenario can give them back.
       const int folders[] = {e.Open(s.C("ro"), O_RDONLY | O_DIRECTORY),
                              e.Open(s.C("closed"), O_RDONLY | O_DIRECTORY),
                              e.Open(s.C("blind"), O_RDONLY | O_DIRECTORY)};
       // The three modes withhold different rights. 0555 allows lookup and listing but no change
       // of names, 0600 lacks the search bit that reaching an entry needs, and 0300 allows
       // creating and reaching names but not listing them.
       s.Call("fchmod ro 0555", e.ChangeMode(folders[0], 0555));
       s.Call("fchmod closed 0600", e.ChangeMode(folders[1], 0600));
       s.Call("fchmod blind 0300", e.ChangeMode(folders[2], 0300));
       s.Call("create in 0555", e.Open(s.C("ro/new"), O_CREAT | O_WRONLY, 0644), EACCES);
       s.Call("mkdir in 0555", e.MakeFolderAt(AT_FDCWD, s.C("ro/new"), 0755), EACCES);
       s.Call("unlink in 0555", e.UnlinkAt(AT_FDCWD, s.C("ro/in"), 0), EACCES);
       s.Call("rename out of 0555",
              e.RenameAt(AT_FDCWD, s.C("ro/in"), AT_FDCWD, s.P("out").c_str(), 0), EACCES);
       s.Call("link into 0555", e.LinkAt(AT_FDCWD, s.C("f"), AT_FDCWD, s.P("ro/l").c_str(), 0),
              EACCES);
       s.Call("symlink in 0555", e.SymlinkAt("t", AT_FDCWD, s.C("ro/s")), EACCES);
       // Reading needs only search permission on the folder and read permission on the file, so
       // the missing write bit does not matter.
       s.Is("read in 0555", s.Bytes("ro/in"), "y");
       struct stat st;
       s.Call("stat in 0600", e.Stat(s.C("closed/in"), &st), EACCES);
       s.Call("open in 0600", e.Open(s.C("closed/in"), O_RDONLY), EACCES);
       s.Call("chdir to 0600", e.ChangeDirectory(s.C("closed")), EACCES);
       s.Call("list 0300", e.Open(s.C("blind"), O_RDONLY | O_DIRECTORY), EACCES);
       // O_PATH asks for no permission on the folder itself, only for a path that can be walked to
       // it.
       e.Close(
           static_cast<int>(s.Call("O_PATH of 0300", e.Open(s.C("blind"), O_PATH | O_DIRECTORY))));
       // The mode 0444 binds later opens only; the open that creates the file gets its write
       // access all the same. The next step shows the refusal.
       s.Call("create in 0300",
              e.Close(static_cast<int>(e.Open(s.C("blind/new"), O_CREAT | O_WRONLY, 0444))));
       s.Call("write the 0444 file it made", e.Open(s.C("blind/new"), O_WRONLY), EACCES);
       s.Make("setuid", "");
       const int setuid = e.Open(s.C("setuid"), O_WRONLY);
       s.Call("fchmod 04755", e.ChangeMode(setuid, 04755));
       s.Is("written", e.Write(setuid, "x", 1), 1);
       e.Close(setuid);
       // A write by a user other than root removes set-user-ID, so 4755 becomes 0755.
       s.Is("a write by its owner clears set-user-ID", s.Kind("setuid"),
            "file 0755 nlink=1 size=1");
       // Gives the folders back their modes through the descriptors opened earlier. Without search
       // and write permission, a user who is not root could not empty the scratch folder.
       for (const int folder : folders) {
         e.ChangeMode(folder, 0755);
         e.Close(folder);
       }
     }},
};

// The parameter is an index into kScenarios.
class EnvContract : public ::testing::TestWithParam<size_t> {};

// Runs one scenario with a fresh Steps, so that no trace or fault carries over from one
// environment to the other. The trace is returned and the faults go out through the pointer.
std::string RunScenario(const Scenario& scenario, Env& env, const std::string& root,
                        std::string* faults) {
  Steps steps(env, root);
  scenario.run(steps);
  *faults = steps.faults;
  return steps.trace;
}

TEST_P(EnvContract, SameOnLinuxAndInMemory) {
  const Scenario& scenario = kScenarios[GetParam()];
  // The umask can be read only by setting it, so it is set to a passing value and put back at
  // once. The in-memory side then uses the same one.
  const mode_t umask_now = ::umask(022);
  ::umask(umask_now);

  MemoryEnv memory;
  memory.SetUmask(umask_now);
  // In memory as the user the scenario is for: the test's own where Linux runs it too, else
  // root or a user 1000.
  const bool root = ::geteuid() == 0;
  // For a scenario that is not open to anyone, the second part asks whether its need for root
  // matches the user who runs the test. As root, kRoot gives true == true and runs, while kNotRoot
  // gives false == true and does not.
  const bool on_linux =
      scenario.who == Scenario::kAnyone || (scenario.who == Scenario::kRoot) == root;
  const uid_t user = on_linux ? ::geteuid() : scenario.who == Scenario::kRoot ? 0 : 1000;
  const gid_t group = on_linux ? ::getegid() : scenario.who == Scenario::kRoot ? 0 : 1000;
  memory.MakeFolder("/tmp/contract", 0700, user, group);  // as mkdtemp makes it
  memory.SetUser(user, group);
  std::string memory_faults;
  const std::string memory_trace = RunScenario(scenario, memory, "/tmp/contract", &memory_faults);
  EXPECT_EQ(memory_faults, "") << scenario.name << " in memory:\n" << memory_trace;
  // Shows up a descriptor that the scenario forgot to close or that the in-memory side failed to
  // release.
  EXPECT_EQ(memory.OpenDescriptors(), 0) << scenario.name;

  // Comes after the in-memory checks, so a scenario that this user cannot run on Linux has still
  // been tried in memory.
  if (!on_linux) {
    GTEST_SKIP() << scenario.name << ": on Linux only as "
                 << (root ? "a user other than root" : "root")
                 << " (run the test as one); the in-memory side passed";
  }
  TempDir dir;
  std::string linux_faults;
  const std::string linux_trace =
      RunScenario(scenario, platform::PosixEnvironment(), dir.path(), &linux_faults);
  EXPECT_EQ(linux_faults, "") << scenario.name << " on Linux";
  // Helps to read a failure: equal traces with the same faults on both sides point to a wrong
  // expectation in the table, and unequal ones to a real difference between the environments.
  EXPECT_EQ(memory_trace, linux_trace) << scenario.name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EnvContract, ::testing::Range<size_t>(0, std::size(kScenarios)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           // GoogleTest wants letters, digits and underscores in these names, so
                           // the other characters are dropped and the text is cut at 40. The index
                           // keeps names unique: "unlink and rmdir" becomes "unlinkandrmdir_7".
                           std::string name;
                           for (const char c : std::string(kScenarios[info.param].name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             if (name.size() >= 40) break;
                           }
                           return name + "_" + std::to_string(info.param);
                         });

// Random sequences of calls on a few names, the same on both: every result, errno, status
// and listing must agree. The names cross each other's folders and links, so the sequences
// reach cases that no table row thought of.
class Differential {
 public:
  Differential(Env& env, std::string root) : env_(env), root_(std::move(root)) {}

  // Runs step `kind` (< 21) with the choices `a`, `b`, `c` (each < 100) and notes what it did.
  std::string Step(int kind, int a, int b, int c) {
    static const char* const kNames[] = {"a", "b", "a/x", "b/x", "a/x/y", "l", "l/x", "a/l"};
    // No target leads out of the root: a file made through a link must stay in the scratch
    // folder, and what lies outside differs between the two. So no "..": after a link to the
    // root, it would lead to the folder above.
    const std::string absolute = root_ + "/x";
    const std::string root = root_;
    const char* const targets[] = {"a", "b", "x", absolute.c_str(), "l", root.c_str()};
    // The remainder maps a choice below 100 to one of the eight names, so 10 becomes index 2,
    // "a/x".
    const std::string one = Path(kNames[a % std::size(kNames)]);
    const std::string two = Path(kNames[b % std::size(kNames)]);
    std::string note = std::to_string(kind) + " " + std::string(kNames[a % std::size(kNames)]) +
                       " " + kNames[b % std::size(kNames)] + ": ";
    // Picks an open descriptor by its position in the list and not by its number, since the
    // numbers differ between the environments. -1 means that none is open yet.
    const int fd = fds_.empty() ? -1 : fds_[c % fds_.size()];
    switch (kind) {
      case 0: {
        static const int kFlags[] = {O_RDONLY,
                                     O_CREAT | O_WRONLY,
                                     O_CREAT | O_EXCL | O_RDWR,
                                     O_WRONLY | O_TRUNC | O_APPEND,
                                     O_RDONLY | O_DIRECTORY,
                                     O_PATH | O_NOFOLLOW,
                                     O_RDWR | O_NOFOLLOW};
        const int opened = env_.Open(one.c_str(), kFlags[c % std::size(kFlags)] | O_CLOEXEC, 0640);
        if (opened >= 0) fds_.push_back(opened);
        return note + Result(opened < 0 ? -1 : 0);  // the numbers differ: ours start at 3
      }
      case 1:
        return note + Result(env_.MakeFolderAt(AT_FDCWD, one.c_str(), 0750));
      case 2:
        return note + Result(env_.UnlinkAt(AT_FDCWD, one.c_str(), c % 2 ? AT_REMOVEDIR : 0));
      case 3: {
        static const unsigned kRenames[] = {0, RENAME_NOREPLACE, RENAME_EXCHANGE};
        return note + Result(env_.RenameAt(AT_FDCWD, one.c_str(), AT_FDCWD, two.c_str(),
                                           kRenames[c % std::size(kRenames)]));
      }
      case 4:
        return note + Result(env_.LinkAt(AT_FDCWD, one.c_str(), AT_FDCWD, two.c_str(),
                                         c % 2 ? AT_SYMLINK_FOLLOW : 0));
      case 5:
        return note +
               Result(env_.SymlinkAt(targets[c % std::size(targets)], AT_FDCWD, one.c_str()));
      case 6: {
        struct stat st;
        const int result = c % 2 ? env_.Stat(one.c_str(), &st) : env_.LinkStat(one.c_str(), &st);
        return note + Result(result) + (result == 0 ? " " + Steps::Describe(st) : "");
      }
      case 7: {
        if (fd < 0) return note + "no descriptor";
        // Between 0 and 6 equal letters: c = 9 and a = 1 give "bb". An empty write is among the
        // cases.
        const std::string bytes(static_cast<size_t>(c % 7), static_cast<char>('a' + a % 26));
        return note + Result(env_.Write(fd, bytes.data(), bytes.size()));
      }
      case 8: {
        if (fd < 0) return note + "no descriptor";
        char buffer[16];
        // Reads from offsets 0 to 3 and leaves the descriptor's own offset alone, so later writes
        // are not affected.
        const ssize_t n = env_.PRead(fd, buffer, sizeof buffer, c % 4);
        return note + Result(n) + (n > 0 ? " " + std::string(buffer, n) : "");
      }
      case 9: {
        if (fd < 0) return note + "no descriptor";
        struct stat st;
        const int result = env_.FdStat(fd, &st);
        return note + Result(result) + (result == 0 ? " " + Steps::Describe(st) : "");
      }
      case 10: {
        if (fd < 0) return note + "no descriptor";
        auto listed = env_.ListFolder(fd);
        if (!listed) return note + Result(-1);
        std::vector<std::string> names;
        for (const auto& entry : *listed)
          names.push_back(entry.name + ":" + std::to_string(entry.type));
        // The two environments may list in different orders, so the entries are sorted before they
        // are noted.
        std::sort(names.begin(), names.end());
        std::string text;
        for (const auto& name : names) text += " " + name;
        return note + "ok" + text;
      }
      case 11: {
        if (fd < 0) return note + "no descriptor";
        // Removes the same position that fd was taken from, so that a later step cannot pick a
        // closed descriptor.
        fds_.erase(fds_.begin() + c % fds_.size());
        return note + Result(env_.Close(fd));
      }
      case 12: {
        if (fd < 0) return note + "no descriptor";
        // The descriptor may well be a file or a link instead of a folder; then both sides must
        // refuse with the same error. An opened one is closed at once and does not join the list.
        const int opened = env_.OpenAt(fd, "x", O_RDONLY | O_CLOEXEC);
        const std::string result = Result(opened >= 0 ? 0 : -1);
        if (opened >= 0) env_.Close(opened);
        return note + result;
      }
      case 14: {
        if (fd < 0) return note + "no descriptor";
        // Modes that withhold rights stay in force for later steps, so a user other than root
        // meets permission errors in the rest of the sequence.
        static const mode_t kModes[] = {0755, 0500, 0300, 0644, 0000, 04711};
        return note + Result(env_.ChangeMode(fd, kModes[a % std::size(kModes)]));
      }
      case 15:
        if (fd < 0) return note + "no descriptor";
        return note + Result(env_.Truncate(fd, b % 5));
      case 16:
        if (fd < 0) return note + "no descriptor";
        // LOCK_NB is needed because two descriptors of one sequence may compete, and a waiting
        // call would hang the test.
        return note + Result(env_.Lock(
                          fd, b % 3 == 0 ? LOCK_UN : (b % 3 == 1 ? LOCK_SH : LOCK_EX) | LOCK_NB));
      case 17: {
        if (fd < 0) return note + "no descriptor";
        const int copy = env_.DuplicateFd(fd);
        if (copy >= 0) fds_.push_back(copy);
        return note + Result(copy < 0 ? -1 : 0);
      }
      case 18:
        // c % 8 runs through all combinations of the read, write and execute bits, with F_OK as 0.
        return note + Result(env_.Access(AT_FDCWD, one.c_str(), c % 8, b % 2 ? AT_EACCESS : 0));
      case 19: {
        if (fd < 0) return note + "no descriptor";
        // May be the same descriptor as the source, or one that cannot be written; both sides must
        // then agree on the answer.
        const int to = fds_[b % fds_.size()];
        return note + Result(env_.CopyFileRange(fd, nullptr, to, nullptr, 3));
      }
      // Kinds 13 and 20 have no case of their own and both land here, so readlink is drawn twice
      // as often as any other call.
      default: {
        char target[64];
        const ssize_t n = env_.ReadLinkAt(AT_FDCWD, one.c_str(), target, sizeof target);
        return note + Result(n) + (n > 0 ? " " + std::string(target, n) : "");
      }
    }
  }

  void CloseAll() {
    for (const int fd : fds_) env_.Close(fd);
    fds_.clear();
  }

 private:
  std::string Path(const char* name) const { return root_ + "/" + name; }
  // Must be given a result before another call can change errno. Counts above zero are noted as
  // numbers, so a short read or write on one side shows up.
  static std::string Result(long result) {
    return result < 0 ? ErrnoName(errno) : result == 0 ? "ok" : std::to_string(result);
  }

  Env& env_;
  std::string root_;
  // The open descriptors, in the order they were gained. The lists of the two environments match
  // position by position as long as each step has had the same outcome on both.
  std::vector<int> fds_;
};

TEST(EnvContract, RandomSequencesGiveTheSameResults) {
  const mode_t umask_now = ::umask(022);
  ::umask(umask_now);
  for (unsigned seed = 1; seed <= 200; ++seed) {
    // The same root on both, so that a link to an absolute path is the same link.
    TempDir dir;
    MemoryEnv memory;
    memory.SetUmask(umask_now);
    // The in-memory root gets the path, mode and owner of the real scratch folder, so that
    // permission checks start out alike.
    memory.MakeFolder(dir.path(), 0700, ::geteuid(), ::getegid());
    memory.SetUser(::geteuid(), ::getegid());
    Differential in_memory(memory, dir.path());
    Differential on_linux(platform::PosixEnvironment(), dir.path());
    // The standard fixes the numbers that mt19937 yields for a seed. Taking remainders of them
    // directly keeps a failing seed repeatable with any standard library.
    std::mt19937 random(seed);
    std::string steps;
    for (int step = 0; step < 200; ++step) {
      const int kind = static_cast<int>(random() % 21);
      // Each draw is a statement of its own, because the order in which function arguments are
      // evaluated is not fixed and the sequence would depend on it.
      const int a = static_cast<int>(random() % 100);
      const int b = static_cast<int>(random() % 100);
      const int c = static_cast<int>(random() % 100);
      const std::string linux_note = on_linux.Step(kind, a, b, c);
      const std::string memory_note = in_memory.Step(kind, a, b, c);
      steps += linux_note + "\n";
      // Stops at the first difference. From then on the folders and descriptor lists would no
      // longer match, and later differences would say nothing. The message lists the steps so far
      // as Linux answered them, which is enough to replay the sequence.
      ASSERT_EQ(memory_note, linux_note) << "seed " << seed << " step " << step << " after:\n"
                                         << steps;
    }
    in_memory.CloseAll();
    on_linux.CloseAll();
  }
}

}  // namespace
}  // namespace setup::testing
