// The thin layer over the operating system. Only src/platform/*.cpp include OS
// headers; everything here hands out plain records. A procedure does one OS job,
// prints nothing, and returns 0 or the errno of the call that failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reading a file

struct OpenFile {
    int fd = -1;
    uint64_t size = 0;  // size when opened
    bool regular = false;  // a regular file, not a FIFO, device or directory
};

// Opens a file for reading and fills its size. 0 or errno.
int platform_open_read(const char* path, OpenFile* file);
// Reads up to capacity bytes; *got is 0 at end of file. Retries on EINTR. 0 or errno.
int platform_read(OpenFile* file, unsigned char* buffer, size_t capacity, size_t* got);
// Closes the file; a no-op when it is closed already.
void platform_close(OpenFile* file);

template <typename T, void (*release)(T*)>
struct Scoped {  // calls release(&value) when the scope ends, and nothing else
    T value{};
    Scoped() = default;
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
    ~Scoped() { release(&value); }
};
using ScopedFile = Scoped<OpenFile, platform_close>;

// Writing a file safely

// A file being written under a temporary name in the directory of its target.
// The target is replaced only by platform_commit_write, so a failure at any
// point leaves the previous file whole.
struct PendingWrite {
    int fd = -1;
    std::string target;  // the file that is replaced (a symbolic link resolved)
    std::string temp;    // the temporary file, removed when the write is abandoned
};

// Creates the temporary file beside target. 0 or errno.
int platform_begin_write(const char* target, PendingWrite* write);
// Writes all of the bytes. 0 or errno (ENOSPC when the disk is full).
int platform_write(PendingWrite* write, const void* bytes, size_t length);
// Syncs, closes and renames the temporary file over the target, keeping the
// target's permission bits. On failure the temporary file is removed. 0 or errno.
int platform_commit_write(PendingWrite* write);
// Closes and removes the temporary file; a no-op when nothing is pending.
void platform_abandon_write(PendingWrite* write);
using ScopedWrite = Scoped<PendingWrite, platform_abandon_write>;

// Copies from over to, replacing to whole or not at all. 0 or errno.
int platform_copy_file(const char* from, const char* to);

// Directories and file identity

enum EntryKind : uint8_t {
    ENTRY_FILE,       // a regular file
    ENTRY_DIRECTORY,  // a real directory, not a link to one
    ENTRY_OTHER,      // symbolic links, FIFOs, sockets, devices: never visited
};

struct DirectoryEntry {
    std::string name;
    EntryKind kind = ENTRY_OTHER;
};

// Lists a directory, "." and ".." left out, sorted by name in byte order. 0 or errno.
int platform_list_directory(const char* path, std::vector<DirectoryEntry>* entries);

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
};

// The device and inode of the file a path names (links followed). 0 or errno.
int platform_file_identity(const char* path, FileIdentity* identity);

// Deletes a file. 0 or errno.
int platform_delete(const char* path);

// The device and inode of a file opened with platform_open_read. 0 or errno.
int platform_open_file_identity(const OpenFile* file, FileIdentity* identity);

// The process

// Readies the process for a run: a reader of standard output that went away
// must not end the run half way through its work (only progress text is lost).
void platform_process_start();

// Time

// Broken-down UTC wall-clock time.
struct SystemTime {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t day_of_week = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

void platform_system_time(SystemTime* time);

// Memory

// Asks the system to back the pages inside a large block with huge pages,
// which spares page faults and address-translation misses when the block is
// visited out of order. Only advice: the block works the same without. 0 or errno.
int platform_memory_advise_large(void* start, size_t size);
