// The thin layer over the operating system, built from posix/ or windows/ for
// the target system. Only the files under src/platform include OS headers;
// everything here hands out plain records. A procedure does one OS job,
// prints nothing, and returns 0 or the error code of the call that failed: errno
// on POSIX, the GetLastError value on Windows. Callers print it as it is and ask
// the platform_error_* predicates what it means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Reading a file

// Which file a path or descriptor reached, and the state it was in then: the
// device and inode name the file, the size and modification time tell a later
// look whether it was written to since.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified = 0;  // nanoseconds since 1970
    // Status change time, nanoseconds since 1970: the system sets it on every
    // change of the file's bytes, names or rights, and no user can set it
    // back. 0 where the platform does not fill it in.
    int64_t changed = 0;
};

// What an open file or directory is reached by: a descriptor, or a Win32 HANDLE.
// -1 means none on both.
using PlatformHandle = intptr_t;
constexpr PlatformHandle NO_HANDLE = -1;

// The size of a file opened without asking its status.
constexpr uint64_t SIZE_UNKNOWN = UINT64_MAX;

struct OpenFile {
    PlatformHandle handle = NO_HANDLE;
    uint64_t size = 0;  // size when opened, or SIZE_UNKNOWN
    bool regular = false;  // a regular file, not a FIFO, device or directory
    FileIdentity identity;  // of the file opened, when it was opened
};

// Opens a file for reading and fills its size and identity. 0 or errno.
int platform_open_read(const char* path, OpenFile* file);
// Reads up to capacity bytes, fewer only at the end of the file; *got is 0
// at end of file. Retries on EINTR. 0 or errno.
int platform_read(OpenFile* file, unsigned char* buffer, size_t capacity, size_t* got);
// Reads up to capacity bytes at offset without moving the file's position, so
// that several threads may read one file at once; fewer only at the end of a
// regular file, where one call suffices. Retries on EINTR. 0 or errno.
int platform_read_at(OpenFile* file, uint64_t offset, unsigned char* buffer, size_t capacity, size_t* got);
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

// Writing a file in place

// Answer of platform_open_write_in_place when a FIFO, a device or anything
// else that is not a regular file is in the way. Not an errno.
constexpr int PLATFORM_NOT_REGULAR = -3;
// Opens a file for writing without emptying it, creating it (0666 less the
// umask) when absent. A symbolic link in its place is not followed: ELOOP.
// Anything but a regular file is refused at once, never waited for (a FIFO
// without a reader): PLATFORM_NOT_REGULAR. Fills size, regular and identity.
// Holds a shared lock on it while it is open, so that platform_file_locked
// tells it is in use. 0 or errno.
int platform_open_write_in_place(const char* path, OpenFile* file);
// Empties a regular file opened for writing; other kinds stay as they are. 0 or errno.
int platform_truncate(OpenFile* file);
// Hands the open file to a new stdio stream for writing, which then owns the
// handle (file->handle becomes NO_HANDLE). 0 or errno.
int platform_stream_open(OpenFile* file, FILE** stream);

// Writing a file safely

// A file being written under a temporary name in the directory of its target.
// The target is replaced only by platform_commit_write, so a failure at any
// point leaves the previous file whole.
struct PendingWrite {
    PlatformHandle handle = NO_HANDLE;
    std::string target;  // the file that is replaced (a symbolic link resolved)
    std::string temp;    // the temporary file, removed when the write is abandoned
    uint64_t unflushed = 0;  // bytes written since the system was last asked to write them out
};

// Creates the temporary file beside target, held locked as by
// platform_open_write_in_place until it is committed or abandoned. 0 or errno.
int platform_begin_write(const char* target, PendingWrite* write);
// Writes all of the bytes. 0 or errno (ENOSPC when the disk is full).
int platform_write(PendingWrite* write, const void* bytes, size_t length);
// Syncs, closes and renames the temporary file over the target, keeping the
// target's permission bits. On failure the temporary file is removed. 0 or errno.
int platform_commit_write(PendingWrite* write);
// Closes and removes the temporary file; a no-op when nothing is pending.
void platform_abandon_write(PendingWrite* write);
using ScopedWrite = Scoped<PendingWrite, platform_abandon_write>;

// Whether path is a symbolic link, or leads through a chain of them, one of
// which the user running the process does not own. Writing through such a
// link would let whoever placed it choose which file is overwritten.
bool platform_link_foreign(const char* path);

// Copies from over to, replacing to whole or not at all. 0 or errno.
int platform_copy_file(const char* from, const char* to);
// The same copy up to its commit: copy holds the bytes in a pending write of
// to, which the caller commits (the sync is its slow part) or abandons. 0 or
// errno; nothing is pending after a failure.
int platform_copy_file_begin(const char* from, const char* to, PendingWrite* copy);

// path with suffix added, its last name cut short where needed for the whole
// name to fit the file-name limit.
std::string platform_name_with_suffix(const std::string& path, const char* suffix);

// Removes the regular files named as platform_begin_write names the temporary
// files of target (a symbolic link resolved), which runs that never ended
// left behind; this process's own writes in progress stay. Only for a caller
// that holds the lock of every writer of target. 0 or the first errno.
int platform_remove_stale_writes(const char* target);

// Files removed if the process ends, by exit() or by a signal that ends it,
// before it drops them: temporary files and held lock files.
void platform_exit_removal_add(const std::string& path);
void platform_exit_removal_drop(const std::string& path);

// Locking

// An exclusive lock held through a lock file.
struct FileLock {
    intptr_t handle = -1;
    std::string path;
};

// Opens the lock file path, creating it, never through a symbolic link in its
// place, and takes its exclusive lock. Without wait answers EWOULDBLOCK at
// once while another process holds it. The lock held is always on the file
// now at path, so that a holder removing it cannot leave two holders.
// 0 or errno.
int platform_lock_take(const char* path, bool wait, FileLock* lock);
// Removes the lock file while the lock is still held, then lets it go; a
// no-op when none is held.
void platform_lock_release(FileLock* lock);
using ScopedLock = Scoped<FileLock, platform_lock_release>;
// True when another process holds a lock (flock or a record lock) on the
// open file, as on a lock file in use. Holds no lock after it returns.
bool platform_file_locked(const OpenFile* file);

// Directories and file identity

enum EntryKind : uint8_t {
    ENTRY_FILE,       // a regular file
    ENTRY_DIRECTORY,  // a real directory, not a link to one
    ENTRY_OTHER,      // symbolic links, FIFOs, sockets, devices: never visited
    ENTRY_BAD_NAME,   // a name the program's UTF-8 cannot carry (Windows): the
                      // name shows it, its odd units as "\uXXXX"; never visited
};

struct DirectoryEntry {
    std::string name;
    EntryKind kind = ENTRY_OTHER;
    uint64_t inode = 0;  // the inode the listing gives, 0 where it gives none
};

// An open directory that files and subdirectories are reached through, so a
// directory renamed or replaced by a link after it was opened cannot redirect
// the walk. A descriptor where the platform has calls relative to a directory;
// elsewhere the directory's path, with a handle held open on the directory.
struct DirectoryHandle {
    PlatformHandle handle = NO_HANDLE;
    std::string path;  // used only where entries are reached by path
};

// Opens the directory path names, a link in its place followed. 0 or errno.
int platform_directory_open_path(const char* path, DirectoryHandle* directory);
// Opens the subdirectory name of parent without following a link in its place:
// one put there since parent was listed gives ELOOP or ENOTDIR. 0 or errno.
int platform_directory_open(const DirectoryHandle* parent, const char* name, DirectoryHandle* directory);
// Lists a directory, "." and ".." left out, sorted by name in byte order. 0 or errno.
int platform_directory_list(const DirectoryHandle* directory, std::vector<DirectoryEntry>* entries);
// The same for the directory path names, a link there followed. 0 or errno.
int platform_list_directory(const char* path, std::vector<DirectoryEntry>* entries);
// Closes the directory; a no-op when it is closed already.
void platform_directory_close(DirectoryHandle* directory);
using ScopedDirectory = Scoped<DirectoryHandle, platform_directory_close>;

// Opens the entry name of directory for reading like platform_open_read, a
// symbolic link in its place refused (ELOOP) and a FIFO never waited for.
// Name may also be absolute. 0 or errno.
int platform_open_read_at(const DirectoryHandle* directory, const char* name, OpenFile* file);
// The same without asking the file's status where that costs a call of its
// own (POSIX): size SIZE_UNKNOWN, identity empty, regular taken on trust, for
// a caller that reads to the end and needs no identity. Where the open tells
// the status anyway (Windows) it is filled as above.
int platform_open_read_bare_at(const DirectoryHandle* directory, const char* name, OpenFile* file);
// Fills the size, kind and identity of a file opened bare, as they are now. 0
// or errno, the file left open either way.
int platform_open_file_status(OpenFile* file);

// Opens, reads and closes run many at once: in one call to the system where
// it takes them so (io_uring on Linux), else one by one. Each request ends as
// the call of its own would: IO_OPEN as platform_open_read_at, IO_READ as
// platform_read_at, IO_CLOSE as platform_close. The requests of one run must
// not depend on each other: no read of a file opened or closed in the same run.
enum IoKind : uint8_t { IO_OPEN, IO_READ, IO_CLOSE };

struct IoRequest {
    IoKind kind = IO_OPEN;
    const DirectoryHandle* directory = nullptr;  // IO_OPEN: name in directory
    const char* name = nullptr;
    bool bare = false;         // IO_OPEN as platform_open_read_bare_at
    OpenFile* file = nullptr;  // filled by IO_OPEN; read by IO_READ; closed by IO_CLOSE
    uint64_t offset = 0;       // IO_READ: capacity bytes at offset into buffer
    unsigned char* buffer = nullptr;
    size_t capacity = 0;
    size_t got = 0;  // IO_READ: bytes read
    int err = 0;     // 0 or errno
    // The system could not end it when it was handed over: it waited on a
    // disk (a cold read or a lookup). Never set where requests run one by one.
    bool waited = false;
};

// A queue of one thread's requests to the system. Null where requests run one
// by one: on Windows, or where the system refuses the queue.
struct IoQueue;
IoQueue* platform_io_queue_start();
void platform_io_queue_stop(IoQueue* queue);
// Runs the requests, through the queue when there is one. Every request is
// done when it returns.
void platform_io_run(IoQueue* queue, IoRequest* requests, size_t count);

// Whether path names an empty directory (links followed): 0 and *empty set
// (false for a directory with entries and for anything else that is there),
// or errno (ENOENT or ENOTDIR when nothing is there).
int platform_directory_empty(const char* path, bool* empty);

// The identity of the file a path names (links followed). 0 or errno.
int platform_file_identity(const char* path, FileIdentity* identity);
// The identity of a file opened with platform_open_read, as it is now. 0 or errno.
int platform_open_file_identity(const OpenFile* file, FileIdentity* identity);

// The identity of the entry name of directory, a link in its place not
// followed, without reading it (POSIX: without opening it; Windows opens it
// as a read would, as only a handle tells the file id and change time).
// *readable tells whether it is a regular file this process may open for
// reading. 0 or errno.
int platform_identity_at(const DirectoryHandle* directory, const char* name, FileIdentity* identity, bool* readable);

// Deletes the file a path names; for files the run names itself, never for
// those a walk meets. 0 or errno.
int platform_delete(const char* path);

// Answer of a checked deletion when name is no longer the file it was:
// another file, a link, or the same file written to since. Nothing was
// deleted and whatever is at name stays there. Not an errno.
constexpr int PLATFORM_CHANGED = -1;
// Answer of a checked deletion when another file had taken name's place and
// a third took the name back while it was being checked: nothing was deleted,
// and the file met is left in the same directory under the name *left_as.
// Not an errno.
constexpr int PLATFORM_LEFT_ASIDE = -2;

// Answer of a checked deletion for a file the system marks read-only
// (Windows), which is kept as the system's own deletion keeps it: nothing was
// deleted. Not an errno.
constexpr int PLATFORM_READ_ONLY = -3;

// Deletes the entry name of directory only when it is still the file identity
// describes: same device, inode, size and modification time, a link in its
// place never followed. Where the system deletes by name, the entry is first
// renamed to a private name in its directory that no other file can take,
// checked there, then deleted, so that a file renamed to name meanwhile is
// never the one deleted; a file found there that is not the one expected is
// renamed back. 0, PLATFORM_CHANGED, PLATFORM_LEFT_ASIDE, PLATFORM_READ_ONLY or errno.
int platform_delete_if_same(const DirectoryHandle* directory, const char* name, const FileIdentity& identity,
                            std::string* left_as);

// Opens the entry name of directory for reading like platform_open_read_at,
// with what platform_delete_open needs to delete it later. 0 or errno.
int platform_open_deletable_at(const DirectoryHandle* directory, const char* name, OpenFile* file);
// Deletes the entry name of directory as platform_delete_if_same does, only
// while it is still the open file (opened by platform_open_deletable_at) and
// unchanged since it was opened. 0, PLATFORM_CHANGED, PLATFORM_LEFT_ASIDE,
// PLATFORM_READ_ONLY or errno.
int platform_delete_open(const DirectoryHandle* directory, const char* name, const OpenFile* file,
                         std::string* left_as);

// Takes a lock on the open file without waiting, shared or exclusive, that
// lasts until the file is closed: runs of this program that delete files lock
// the file they keep shared and the copy they delete exclusive. 0, or an
// error for which platform_error_busy is true when another holds a lock
// that conflicts.
int platform_file_lock_try(OpenFile* file, bool exclusive);

// For tests: the stages of a deletion that renames first, at which hook is
// called with the name the entry has then in its directory (the file's own
// name before the rename, its private name after). Null: none.
enum DeleteStage : uint8_t {
    DELETE_BEFORE_RENAME,    // nothing has changed yet
    DELETE_BEFORE_CHECK,     // the entry has its private name
    DELETE_BEFORE_PUT_BACK,  // the file met is not the one expected
};
void platform_delete_hook_set(void (*hook)(void* context, DeleteStage stage, const char* private_name),
                              void* context);

// Storage that is not attached

// Why the storage a path lies on is not attached now.
enum StorageAway : uint8_t {
    STORAGE_HERE,         // nothing shows that it is away
    STORAGE_NOT_MOUNTED,  // under a mount point of the file-system table that is not mounted
    STORAGE_LABEL_GONE,   // under a removable disk's folder named by a label no mounted disk carries
    STORAGE_NO_VOLUME,    // its drive letter or network share has no volume
};

// Whether the absolute path, free of "." and ".." names and of repeated
// separators, lies on storage that is not attached now and is not attached
// anywhere else either. *where names the mount point, the removable disk's
// folder or the drive. Reads the system's tables afresh at every call.
StorageAway platform_storage_away(const char* path, std::string* where);

// Where platform_storage_away looks; tests point it at files of their own.
struct StorageSettings {
    std::string fstab;                         // the table of file systems to mount
    std::string mount_table;                   // what is mounted now, in mountinfo form
    std::string device_links;                  // holds by-uuid/, by-label/, ...
    std::vector<std::string> removable_roots;  // hold USER/LABEL folders of removable disks
};
// The settings in force (the system's own until set).
StorageSettings platform_storage_settings();
void platform_storage_settings_set(const StorageSettings& settings);

// The digest cache's place and what it may trust

// The directory this user's digest cache lives in by default:
// $XDG_CACHE_HOME/tarnsift, else $HOME/.cache/tarnsift; on Windows
// %LOCALAPPDATA%\tarnsift. 0, or an error code when there is no such place
// (none of those variables set to an absolute path).
int platform_cache_directory(std::string* path);

// What the file system of a directory promises about the files in it.
struct VolumeTrust {
    uint64_t device = 0;   // the device of the directory, and so of its files
    bool trusted = false;  // inode numbers stay with their files, times are fine-grained
};
// Fills trust for the open directory. parent, when not null, is the trust of
// the directory it was reached from: a directory on the same device shares
// it without the file system being asked again. 0 or errno.
int platform_volume_trust(const DirectoryHandle* directory, const VolumeTrust* parent, VolumeTrust* trust);

// The time, in nanoseconds since 1970, of the clock the file systems stamp
// change times with: any change made after this call gets a later change time.
int64_t platform_change_clock();

// Makes the directory path with mode 0700, and its missing parents too; 0
// when it is there already. On Windows what it makes carries a protected
// access list granting the user alone full control, inherited by what is made
// inside. 0 or errno.
int platform_directory_make_private(const char* path);

// A file's bytes, read whole into memory of the process's own.
struct FileBytes {
    unsigned char* bytes = nullptr;  // aligned for any record
    size_t size = 0;
};

// Reads the whole regular file at path, a link in its place refused (ELOOP)
// and anything but a regular file too (EISDIR for a directory, EINVAL
// otherwise). A file that shrinks while it is read gives the bytes it still
// had. 0 or errno.
int platform_read_whole(const char* path, FileBytes* file);
// Frees what platform_read_whole read; a no-op when nothing is held.
void platform_file_bytes_release(FileBytes* file);

// Replaces the file at path with bytes: written into a new file of mode 0600
// (Windows: the user's alone) beside it (named path + ".tmp" and six letters or digits) and renamed over
// it, so a reader meets the old file or the new one whole; a link in its
// place is replaced, never followed. Not synced: for files that are only a
// hint. 0 or errno.
int platform_replace_private(const char* path, const void* bytes, size_t length);

// The process

// Readies the process for a run: a reader of standard output that went away
// must not end the run half way through its work (only progress text is lost).
void platform_process_start();

// The identities of the regular files the process's standard output and
// standard error write to, when they are files.
std::vector<FileIdentity> platform_standard_stream_files();

// How many CPUs the process may run on (its affinity mask), at least 1.
int platform_cpu_count();

// Bytes of address space the process may still map under its limit
// (RLIMIT_AS), or SIZE_MAX when there is no limit or it cannot be told.
size_t platform_address_space_left();

// The status line on a terminal

enum ProgressPhase : uint8_t {
    PROGRESS_NONE,
    PROGRESS_LOAD,  // loading a database: records counts the records read
    PROGRESS_WALK,  // walking a tree: files, bytes and duplicates so far
    PROGRESS_SAVE,  // saving a database: records counts the records written
};

// What the status line shows. The walk and the database code fill it in
// through platform_progress, then call platform_progress_tick.
struct ProgressState {
    ProgressPhase phase = PROGRESS_NONE;
    std::string where;  // the directory being walked, or the database file
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t duplicates = 0;
    uint64_t deleted = 0;
    uint64_t duplicate_bytes = 0;  // the bytes the duplicates found take
    uint64_t freed_bytes = 0;      // the bytes of the files deleted
    uint64_t records = 0;
    uint64_t start_ms = 0;  // when the walk began
    bool cache_used = false;  // the walk has a digest cache
    uint64_t from_cache = 0;  // files whose digest came from it, not read
};

// Starts the status line when standard error is a terminal: standard output
// and standard error are replaced by streams that erase the line before they
// write, and it is erased at exit. False, and nothing changes, otherwise.
bool platform_console_start();
// The state to fill in, or null when there is no status line (callers then
// skip the work of filling it).
ProgressState* platform_progress();
// Starts a phase (where names its file or directory); the line is drawn at the next tick.
void platform_progress_begin(ProgressPhase phase, const char* where);
// Draws the status line again when the last drawing is 100 ms old or more.
void platform_progress_tick();
// Erases the status line; after a walk (log_name not null) writes in its place
// one summary line on standard error that names the log.
void platform_progress_end(const char* log_name);

// Whether text written to stream reaches a terminal: standard output or
// standard error on one (also once platform_console_start replaced them).
bool platform_stream_terminal(FILE* stream);

// Text for a person at a terminal (the same code on every system)

// text with every control character (0x00-0x1f, 0x7f, U+0080-U+009f) and
// every byte that is not UTF-8 written as a visible escape ("\e", "\n",
// "\t", "\r", "\x9b"; a backslash as "\\"), so that a file name cannot move
// the cursor, retitle or clear the terminal.
std::string terminal_escape(const std::string& text);
// The columns text takes on a terminal: wide characters two, combining marks none.
size_t terminal_columns(const std::string& text);
// The end of text, whole characters cut from its front, that fits in columns.
std::string terminal_tail(const std::string& text, size_t columns);
// The start of text, whole characters cut from its end, that fits in columns.
std::string terminal_head(const std::string& text, size_t columns);
// A name (path, file or database name, argument) as a message written to
// stream shows it: escaped when stream is a terminal, as it is otherwise,
// for files and pipes receive data.
std::string name_shown(const std::string& name, FILE* stream = stderr);
// A count with thousands separators: "53,387".
std::string count_text(uint64_t count);
// Bytes in decimal units, as disks are sold: "0 B", "714 MB", "1.6 GB".
std::string bytes_text(double bytes);

// Milliseconds of a clock that never goes back.
uint64_t platform_monotonic_ms();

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

// Paths and error codes

// The character the walk puts between a directory and the name of an entry.
extern const char PATH_SEPARATOR;
// Whether c separates the names of a path: PATH_SEPARATOR, and on Windows "/" too.
bool platform_path_separator(char c);
// The length of the root an absolute path begins with ("/" on POSIX; "C:",
// "\server\share" or "" on Windows); 0 for a relative path.
size_t platform_path_root_length(const char* path);

// Whether err means that nothing is there: the path or one of its directories
// does not exist (or a directory on the way is a file).
bool platform_error_missing(int err);
// Whether err is the answer of an open that met a link (a symbolic link, or on
// Windows any reparse point) where it refuses to follow one.
bool platform_error_link(int err);
// Whether err is the answer of a lock taken without waiting that another
// process holds.
bool platform_error_busy(int err);
// The code of the last failed call of the C library's file streams.
int platform_stream_error();
// The code a procedure answers when it could not get the memory it needs.
int platform_error_no_memory();
// The code of a write that failed without a code of its own, as a stream
// whose error flag is set.
int platform_error_write();

// The system's own description of an error code (strerror on POSIX,
// FormatMessage on Windows), without a final full stop.
std::string platform_error_description(int err);
// "error 0x2 (No such file or directory)": the code as every message writes
// it, in lowercase hexadecimal, and the system's description of it.
std::string error_reason(int err);
// "error 0x2 (photoz: No such file or directory)": the same naming what it
// was about (a name already as name_shown gives it).
std::string error_reason(int err, const std::string& shown);

// The process command line as one text, program name included, in UTF-8, on
// a platform that hands it over so (Windows): true, with *whole false when
// the line holds a character UTF-8 cannot carry (then line shows it as
// "\uXXXX"). False where the process receives only its list of arguments.
bool platform_command_line(std::string* line, bool* whole);

// Fills size bytes from the system's random source, for seeds that outside
// input must not be able to predict. False when the source failed.
bool platform_random(void* bytes, size_t size);

// Threads

// A thread started by platform_thread_start.
struct PlatformThread;

// Runs run(argument) on a new thread with a stack of stack_size bytes (0: the
// system's default); null when no thread could be started, which a caller
// that can do the work itself takes in its stride.
PlatformThread* platform_thread_start(void (*run)(void*), void* argument, size_t stack_size);

// Waits for the thread to end and frees it; nothing for null.
void platform_thread_join(PlatformThread* thread);

// Memory

// Asks the system to back the pages inside a large block with huge pages,
// which spares page faults and address-translation misses when the block is
// visited out of order. Only advice: the block works the same without. 0 or errno.
int platform_memory_advise_large(void* start, size_t size);

// A block of size bytes whose address is a multiple of alignment (a power of
// two, at least the size of a pointer); null when memory runs out. Freed with
// platform_memory_free only.
void* platform_memory_aligned(size_t alignment, size_t size);
void platform_memory_free(void* block);

// A block whose pages a thread of its own is faulting in for writing, without
// changing a byte, so that the first writes to it later do not stop to have
// the system clear pages. Only advice: the block works the same without.
struct MemoryPrefault;

struct MemoryRange {
    void* start = nullptr;
    size_t size = 0;
};

constexpr size_t MEMORY_PREFAULT_RANGES_MAX = 8;

// Starts faulting in the pages inside the blocks (at most
// MEMORY_PREFAULT_RANGES_MAX), one after another in the order given, on one
// thread; null when no thread could be started or the system cannot do it
// (nothing then happens). The blocks must stay allocated
// until platform_memory_prefault_end; they may be written meanwhile (a page
// being written is faulted in once, by either thread).
MemoryPrefault* platform_memory_prefault_begin(const MemoryRange* ranges, size_t count);

// Waits for the thread and frees it; nothing for null.
void platform_memory_prefault_end(MemoryPrefault* prefault);
