#include "scan/digest_pipeline.h"
#include "scan/md5/md5_kernels.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Reads of one file go in chunks of at most this many bytes, at most
// CHUNKS_PER_FILE of them read or waiting to be hashed at once. A file that
// fits one chunk is read in one call into a buffer of its own size. Chunks
// of 64 KiB rather than larger ones keep the buffers a hasher's lanes read
// from, and the kernel's copies into them, closer to the cache.
constexpr size_t CHUNK_SIZE = size_t(64) << 10;
// The smallest chunk the size falls to when memory is refused.
constexpr size_t CHUNK_SIZE_LEAST = size_t(16) << 10;
constexpr uint32_t CHUNKS_PER_FILE = 2;
// Buffers come in sizes of a power of two, from 4 KiB to CHUNK_SIZE. Those
// given back are kept for the next chunk of their size, so that a chunk
// costs no allocation: a buffer freed and made again costs the system's
// zeroing of its pages. Buffers kept and buffers in flight together stay
// within the bound on bytes in flight.
constexpr size_t BUFFER_LEAST_SHIFT = 12;
constexpr size_t BUFFER_SIZES = 5;
static_assert((size_t(1) << (BUFFER_LEAST_SHIFT + BUFFER_SIZES - 1)) == CHUNK_SIZE, "the largest buffer is a chunk");
// Bytes of chunks in flight at most, whatever the tree.
constexpr size_t BYTES_IN_FLIGHT_MAX = size_t(64) << 20;
// Threads that only open and read: a cold disk answers many reads waiting at
// once much faster than a few, and a thread waiting costs no CPU. Where the
// system runs many reads in one call, each thread keeps up to READ_BATCH
// waiting, and fewer threads take the lock less often; there they read only
// while reads wait on the disk, and the hashers read for themselves while
// the files are in memory, where threads beyond the cores would only take
// turns with them.
constexpr int READING_THREADS = 8;
constexpr int READING_THREADS_QUEUED = 3;
// The most steps in flight. Files digested wait there to be applied in walk
// order; a window many times the lanes keeps the hashers fed while the walk's
// thread is busy with its own share, where one of 256 ran dry under them.
constexpr size_t WINDOW_MAX = 1024;
constexpr size_t WINDOW_LEAST = 16;
// Descriptors the window holds at most, within the usual limit of 1,024 a
// process: files open, and directories listed ahead of the step applied
// (each of their files holds its directory open).
constexpr size_t FILES_OPEN_MAX = 128;
constexpr size_t DIRECTORIES_AHEAD_MAX = 128;
// Threads keep their buffers on the heap and call nothing deep: a small stack
// leaves address space to the index under a limit on it.
constexpr size_t WORKER_STACK_SIZE = 256u << 10;
// Under a limit on address space a thread that allocates may cost the
// allocator's arena of its own (64 MiB reserved) besides its stack: threads
// are started only while half of the space left would still hold them,
// leaving the other half to the index.
constexpr size_t THREAD_ADDRESS_SPACE = size_t(64) << 20;

constexpr int NO_HASHER = -1;

enum SlotState : uint8_t {
    SLOT_FREE,     // holds no step
    SLOT_WAITING,  // a file whose outcome is not settled yet
    SLOT_READY,    // a step ready to be applied
};

enum ChunkState : uint8_t {
    CHUNK_EMPTY,
    CHUNK_READING,
    CHUNK_READY,  // read, waiting to be hashed
};

struct Chunk {
    DigestChunk read;
    size_t buffer_size = 0;  // of read.bytes: read.capacity rounded up to a buffer size
    ChunkState state = CHUNK_EMPTY;
    bool ahead = false;  // its bytes count among those read ahead of the hashers
    bool room = false;   // a last chunk whose buffer takes the final blocks after it
    bool first = false;  // the first chunk of a file opened bare, its size unknown
};

// One step in the ring and, for a file, how far it has come. Everything but
// the step's name, path and directory is read and written under the lock; the
// file's result is written by the one thread the stage belongs to (the opener,
// then the hasher) while no other looks at it.
struct Slot {
    WalkStep step;
    uint64_t number = 0;  // the step's place in walk order
    SlotState state = SLOT_FREE;
    bool settled = false;     // the outcome is in step.digest; nothing more to read or hash
    int holder = NO_HASHER;   // the hasher whose lane holds the file
    OpenFile file;            // open from the open until its last read ends
    bool closing = false;     // its file is being closed outside the lock
    uint64_t next_offset = 0;  // where the next chunk to read begins
    bool last_claimed = false;  // the chunk reaching the end is read or being read
    uint32_t claimed = 0;     // chunks taken for reading
    uint32_t hashed = 0;      // chunks hashed and given back
    uint32_t reads = 0;       // reads under way
    bool reading = false;     // listed among the files with chunks left to read
    Chunk chunks[CHUNKS_PER_FILE];  // chunk n is chunks[n % CHUNKS_PER_FILE]
};

// A lane of a hasher: the file it holds and the blocks it has to hash now,
// from a chunk or, at the end, from the final blocks made here.
struct HashLane {
    Slot* slot = nullptr;
    const unsigned char* data = nullptr;
    size_t blocks = 0;
    bool attached = false;   // data and blocks are set
    bool finishing = false;  // the blocks end the file: data points into final or the last chunk
    unsigned char final[128];
};

// What a hasher reads a file it holds through when memory for chunks is
// refused and none of its files has a chunk: it always gets on.
constexpr size_t RESERVE_SIZE = size_t(16) << 10;

// A hashing thread's lanes. Lane records stay where they are; positions
// 0 to live - 1 of the kernel's lanes hold the files, lane_at telling which
// record each position uses, so packing moves four words and an index.
struct Hasher {
    DigestPipeline* pipeline = nullptr;
    int number = 0;
    Md5Lanes states;
    HashLane lanes[MD5_LANES_MAX];
    size_t lane_at[MD5_LANES_MAX];
    size_t live = 0;
    std::condition_variable wake;  // data for a lane, or for the walk's thread the next step
    IoQueue* queue = nullptr;      // made on the hasher's own thread when it first reads
    bool queue_tried = false;
    unsigned char reserve[RESERVE_SIZE];
};

// A read a thread took: opening a file, or one chunk of it, and how it ended.
struct ReadJob {
    Slot* slot = nullptr;
    uint64_t number = 0;
    Chunk* chunk = nullptr;  // null for the open
    OpenFile opened;         // the file the open gave
    bool ok = false;         // the open leaves the file to read; the chunk is read whole
    FileDigest failure;      // why the chunk's read failed
};

// The most reads a reading thread takes at once, where the system runs them
// in one call, and the most bytes: the hashers wait for a whole batch.
constexpr size_t READ_BATCH = 24;
constexpr size_t READ_BATCH_BYTES = size_t(1) << 20;
// Batches in a row whose reads waited on the disk, or waited on nothing,
// that call the reading threads in or send them back.
constexpr uint32_t DISK_BOUND_BATCHES = 3;

}  // namespace

// Steps in walk order, numbered from 0: those from applied to filled are in
// the ring. Files are opened in walk order, read chunk by chunk, taken by the
// hashers in walk order, and applied in walk order by the walk's thread.
struct DigestPipeline {
    const ScanWalk* walk = nullptr;
    const Md5Kernel* kernel = nullptr;
    std::vector<Slot> ring;
    uint64_t applied = 0;  // the next step to apply
    uint64_t filled = 0;   // the next step the walker hands out
    uint64_t taken = 0;    // no file before this step waits for a hasher
    uint64_t opened = 0;   // no file before this step waits to be opened
    size_t files_open = 0;  // files open or being opened, at most FILES_OPEN_MAX
    size_t directories_ahead = 0;  // directory steps filled and not yet applied
    bool walk_over = false;
    bool stopping = false;
    bool releasing = false;       // a step was handed out and waits to be released
    std::vector<uint64_t> reading;  // files with chunks left to read, in walk order
    // Chunk buffers given back, by size, for the next chunks.
    std::vector<unsigned char*> spare[BUFFER_SIZES];
    size_t spare_bytes = 0;
    size_t chunk_size = CHUNK_SIZE;
    size_t bytes_in_flight = 0;
    size_t bytes_max = BYTES_IN_FLIGHT_MAX;
    size_t bytes_ahead = 0;  // of files no hasher holds yet: at most half of bytes_max
    bool memory_refused = false;
    // Reading threads with queues of their own run. While the reads wait on
    // the disk (disk_bound) they do every read; otherwise they stand by and
    // each hasher reads batches through a queue of its own.
    bool reads_queued = false;
    // Nothing needs the identity of the files read as they were opened: no
    // deletion checks a file against it. Files are then opened bare unless
    // the cache is to store them.
    bool bare_opens = false;
    bool disk_bound = false;
    uint32_t waiting_batches = 0;  // batches in a row that waited on the disk
    uint32_t calm_batches = 0;     // batches in a row that waited on nothing
    std::mutex lock;
    std::condition_variable read_waiting;  // for the reading threads
    std::vector<Hasher*> hashers;          // hashers[0] is the walk's thread
    std::vector<PlatformThread*> threads;
};

namespace {

Slot& slot_of(DigestPipeline* pipeline, uint64_t number)
{
    return pipeline->ring[number % pipeline->ring.size()];
}

// With the lock held: count files closed. Opens held back by the bound go on.
void files_closed(DigestPipeline* pipeline, size_t count);

// The lock

// Takes the pipeline's lock, trying a while before sleeping on it: it is held
// for moments at a time, and a thread put to sleep and woken costs far more.
constexpr int LOCK_TRIES = 200;

void lock_take(std::unique_lock<std::mutex>* hold)
{
    for (int i = 0; i < LOCK_TRIES; ++i) {
        if (hold->try_lock())
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    hold->lock();
}

std::unique_lock<std::mutex> lock_held(DigestPipeline* pipeline)
{
    std::unique_lock<std::mutex> hold(pipeline->lock, std::defer_lock);
    lock_take(&hold);
    return hold;
}

// Buffers

// The size of buffer that holds capacity bytes, as its place in spare.
size_t buffer_kind(size_t capacity)
{
    size_t kind = 0;
    while ((size_t(1) << (BUFFER_LEAST_SHIFT + kind)) < capacity)
        ++kind;
    return kind;
}

void spares_free(DigestPipeline* pipeline)
{
    for (std::vector<unsigned char*>& spares : pipeline->spare) {
        for (unsigned char* buffer : spares)
            delete[] buffer;
        spares.clear();
    }
    pipeline->spare_bytes = 0;
}

// With the lock held: a buffer for capacity bytes, its size in *size, or null
// when the bound on bytes in flight leaves no room now or memory is refused.
unsigned char* buffer_take(DigestPipeline* pipeline, size_t capacity, bool ahead, size_t* size)
{
    const size_t kind = buffer_kind(capacity);
    const size_t bytes_size = size_t(1) << (BUFFER_LEAST_SHIFT + kind);
    if (pipeline->bytes_in_flight + bytes_size > pipeline->bytes_max && pipeline->bytes_in_flight != 0)
        return nullptr;
    if (ahead && 2 * (pipeline->bytes_ahead + bytes_size) > pipeline->bytes_max)
        return nullptr;
    unsigned char* bytes = nullptr;
    std::vector<unsigned char*>& spares = pipeline->spare[kind];
    if (!spares.empty()) {
        bytes = spares.back();
        spares.pop_back();
        pipeline->spare_bytes -= bytes_size;
    } else {
        // Spares of other sizes go first when the new buffer would not fit
        // beside them.
        if (pipeline->bytes_in_flight + pipeline->spare_bytes + bytes_size > pipeline->bytes_max)
            spares_free(pipeline);
        bytes = new (std::nothrow) unsigned char[bytes_size];
    }
    if (bytes == nullptr) {
        // Memory refused: give the spare buffers back and keep in flight only
        // what is there now, with smaller chunks from here on.
        spares_free(pipeline);
        pipeline->bytes_max = pipeline->bytes_in_flight;
        if (pipeline->chunk_size > CHUNK_SIZE_LEAST)
            pipeline->chunk_size /= 2;
        pipeline->memory_refused = true;
        return nullptr;
    }
    pipeline->bytes_in_flight += bytes_size;
    if (ahead)
        pipeline->bytes_ahead += bytes_size;
    *size = bytes_size;
    return bytes;
}

// With the lock held: the chunk's buffer back to the spares or freed.
void buffer_give(DigestPipeline* pipeline, Chunk* chunk)
{
    const size_t size = chunk->buffer_size;
    pipeline->bytes_in_flight -= size;
    if (chunk->ahead)
        pipeline->bytes_ahead -= size;
    chunk->ahead = false;
    if (!pipeline->memory_refused &&
        pipeline->bytes_in_flight + pipeline->spare_bytes + size <= pipeline->bytes_max) {
        pipeline->spare[buffer_kind(size)].push_back(chunk->read.bytes);
        pipeline->spare_bytes += size;
    } else {
        delete[] chunk->read.bytes;
    }
    chunk->read.bytes = nullptr;
    chunk->buffer_size = 0;
    chunk->state = CHUNK_EMPTY;
}

// Settling

// With the lock held: a settled file no lane holds and no read uses any more
// is ready to be applied; its chunks and file are given back.
void slot_try_finish(DigestPipeline* pipeline, Slot* slot)
{
    // A file still being closed is not ready: on Windows an open handle keeps
    // others from writing or deleting it while its step is applied.
    if (!slot->settled || slot->reads != 0 || slot->holder != NO_HASHER || slot->state != SLOT_WAITING ||
        slot->closing)
        return;
    for (Chunk& chunk : slot->chunks)
        if (chunk.state == CHUNK_READY)
            buffer_give(pipeline, &chunk);
    if (slot->file.handle != NO_HANDLE) {
        platform_close(&slot->file);
        files_closed(pipeline, 1);
    }
    slot->state = SLOT_READY;
    if (slot->number == pipeline->applied)
        pipeline->hashers[0]->wake.notify_one();
}

void reading_remove(DigestPipeline* pipeline, uint64_t number)
{
    for (size_t i = 0; i < pipeline->reading.size(); ++i) {
        if (pipeline->reading[i] == number) {
            pipeline->reading.erase(pipeline->reading.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// With the lock held: the outcome in result settles the file (a failed read).
void slot_fail(DigestPipeline* pipeline, Slot* slot, uint64_t number, FileDigest* result)
{
    if (slot->settled)
        return;
    slot->settled = true;
    slot->step.digest.outcome = result->outcome;
    slot->step.digest.message.swap(result->message);
    if (slot->reading) {
        reading_remove(pipeline, number);
        slot->reading = false;
    }
    if (slot->holder != NO_HASHER)
        pipeline->hashers[static_cast<size_t>(slot->holder)]->wake.notify_one();
    slot_try_finish(pipeline, slot);
}

// Reading

// With the lock held: the next read to do, chunks of files already open first
// (earliest in walk order), then the next file to open. False when there is
// none or no room for its bytes now.
bool read_claim(DigestPipeline* pipeline, ReadJob* job)
{
    for (size_t i = 0; i < pipeline->reading.size(); ++i) {
        uint64_t number = pipeline->reading[i];
        Slot& slot = slot_of(pipeline, number);
        if (slot.claimed - slot.hashed >= CHUNKS_PER_FILE)
            continue;
        // A file opened bare reads its first chunk alone: its size comes with it.
        const bool first = slot.file.size == SIZE_UNKNOWN;
        if (first && slot.claimed != 0)
            continue;
        bool ahead = slot.holder == NO_HASHER;
        uint64_t left = first ? pipeline->chunk_size : slot.file.size - slot.next_offset;
        bool last = !first && left < pipeline->chunk_size;
        size_t capacity = last ? static_cast<size_t>(left) + 1 : pipeline->chunk_size;
        // A last chunk's buffer holds its final blocks too, where that takes
        // no buffer larger than a chunk: its lane then ends the file in one
        // run of the kernel instead of two.
        const size_t padded = static_cast<size_t>(left - left % 64) + 128;
        const bool room = last && padded <= CHUNK_SIZE;
        size_t buffer_size = 0;
        unsigned char* bytes = buffer_take(pipeline, room ? padded : capacity, ahead, &buffer_size);
        if (bytes == nullptr)
            continue;
        Chunk& chunk = slot.chunks[slot.claimed % CHUNKS_PER_FILE];
        chunk.read = DigestChunk{};
        chunk.read.bytes = bytes;
        chunk.read.capacity = capacity;
        chunk.buffer_size = buffer_size;
        chunk.read.offset = slot.next_offset;
        chunk.read.last = last;
        chunk.state = CHUNK_READING;
        chunk.ahead = ahead;
        chunk.room = room;
        chunk.first = first;
        slot.claimed += 1;
        slot.reads += 1;
        slot.next_offset += capacity;
        if (last) {
            slot.last_claimed = true;
            slot.reading = false;
            pipeline->reading.erase(pipeline->reading.begin() + static_cast<std::ptrdiff_t>(i));
        }
        *job = ReadJob{};
        job->slot = &slot;
        job->number = number;
        job->chunk = &chunk;
        return true;
    }
    if (pipeline->opened < pipeline->applied)
        pipeline->opened = pipeline->applied;
    while (pipeline->opened < pipeline->filled && pipeline->files_open < FILES_OPEN_MAX) {
        uint64_t number = pipeline->opened++;
        Slot& slot = slot_of(pipeline, number);
        if (slot.state == SLOT_WAITING) {
            pipeline->files_open += 1;
            *job = ReadJob{};
            job->slot = &slot;
            job->number = number;
            return true;
        }
    }
    return false;
}

// With the lock held: what the first chunk of a file opened bare told of it.
// A file that ended in it has no more chunks, and its final blocks may fit
// after it; one with more has its status now.
void first_chunk_apply(DigestPipeline* pipeline, Slot* slot, ReadJob* job)
{
    Chunk* chunk = job->chunk;
    const DigestChunk& read = chunk->read;
    if (job->ok && !read.last) {
        slot->file.size = job->opened.size;
        slot->file.regular = job->opened.regular;
        slot->file.identity = job->opened.identity;
        slot->step.digest.identity = job->opened.identity;
        return;
    }
    slot->last_claimed = true;
    if (slot->reading) {
        reading_remove(pipeline, job->number);
        slot->reading = false;
    }
    if (!job->ok)
        return;
    slot->file.size = read.length;
    slot->step.digest.identity.size = read.length;
    chunk->room = read.length - read.length % 64 + 128 <= chunk->buffer_size;
}

// With the lock held: the outcome of a job done is applied to its file. A
// file whose last read is done is handed back in *done to be closed.
void read_apply(DigestPipeline* pipeline, ReadJob* job, OpenFile* done)
{
    Slot* slot = job->slot;
    if (job->chunk == nullptr) {
        if (!job->ok) {
            files_closed(pipeline, 1);  // not opened (or the cache gave it), or closed when judged
            slot->settled = true;
            if (slot->holder != NO_HASHER)
                pipeline->hashers[static_cast<size_t>(slot->holder)]->wake.notify_one();
            slot_try_finish(pipeline, slot);
            return;
        }
        slot->file = job->opened;
        slot->reading = true;
        // Opens end out of order: the list stays in walk order.
        auto at = pipeline->reading.end();
        while (at != pipeline->reading.begin() && *(at - 1) > job->number)
            --at;
        pipeline->reading.insert(at, job->number);
        return;
    }
    if (job->chunk->first)
        first_chunk_apply(pipeline, slot, job);
    slot->reads -= 1;
    if (slot->last_claimed && slot->reads == 0) {
        *done = slot->file;
        slot->file = OpenFile{};
        slot->closing = true;
    }
    if (!job->ok || slot->settled) {
        buffer_give(pipeline, job->chunk);
        slot_fail(pipeline, slot, job->number, &job->failure);
        slot_try_finish(pipeline, slot);
    } else {
        job->chunk->state = CHUNK_READY;
        if (slot->holder != NO_HASHER)
            pipeline->hashers[static_cast<size_t>(slot->holder)]->wake.notify_one();
    }
}

// With the lock held: who reads now. Without queues both do; with them the
// reading threads only while reads wait on the disk, the hashers otherwise.
bool readers_read(const DigestPipeline* pipeline)
{
    return !pipeline->reads_queued || pipeline->disk_bound;
}

bool hashers_read(const DigestPipeline* pipeline)
{
    return !pipeline->reads_queued || !pipeline->disk_bound;
}

// With the lock held: every hasher looks again for reads to do.
void hashers_notify(DigestPipeline* pipeline)
{
    for (Hasher* hasher : pipeline->hashers)
        hasher->wake.notify_one();
}

// With the lock held, after a batch run through a queue: batches a quarter
// of which waited on the disk, DISK_BOUND_BATCHES in a row, call the reading
// threads in; as many in a row with reads that waited on nothing send them
// back, and the hashers, which left the reads to them, read again. A file now
// and then waits even in memory, on a cold disk a batch now and then finds
// all it needs cached, and opens alone say nothing of where the files' bytes
// are.
void disk_bound_judge(DigestPipeline* pipeline, const IoRequest* requests, size_t count)
{
    size_t waited = 0;
    size_t reads = 0;
    for (size_t i = 0; i < count; ++i) {
        waited += requests[i].waited ? 1 : 0;
        reads += requests[i].kind == IO_READ ? 1 : 0;
    }
    if (4 * waited >= count && waited != 0) {
        pipeline->waiting_batches += 1;
        pipeline->calm_batches = 0;
    } else if (waited == 0 && reads != 0) {
        pipeline->calm_batches += 1;
        pipeline->waiting_batches = 0;
    }
    const bool disk_bound = pipeline->disk_bound ? pipeline->calm_batches < DISK_BOUND_BATCHES
                                                 : pipeline->waiting_batches >= DISK_BOUND_BATCHES;
    if (disk_bound && !pipeline->disk_bound)
        pipeline->read_waiting.notify_all();
    if (!disk_bound && pipeline->disk_bound)
        hashers_notify(pipeline);
    pipeline->disk_bound = disk_bound;
}

// Whether the file of step is opened bare, sparing the status call: where
// nothing needs its identity, the cache is not to store its digest, and the
// listing tells it is none of the run's own files. Its status is asked only
// when its first chunk shows more to read.
bool open_bare(const DigestPipeline* pipeline, const WalkStep& step)
{
    if (!pipeline->bare_opens || step.inode == 0 || step.digest.read_after != 0)
        return false;
    for (const FileIdentity& own : pipeline->walk->own_files)
        if (own.inode == step.inode)
            return false;
    return true;
}

// With the lock held, which it lets go while the files are opened, read and
// closed: runs the jobs, through the queue when there is one, and applies
// their outcomes. Files whose last read is done are closed before their steps
// may be applied.
void reads_run(DigestPipeline* pipeline, ReadJob* jobs, size_t count, IoQueue* queue,
               std::unique_lock<std::mutex>* hold)
{
    IoRequest requests[READ_BATCH];
    size_t sent[READ_BATCH];  // the job of each request
    size_t sends = 0;
    hold->unlock();
    for (size_t i = 0; i < count; ++i) {
        const ReadJob& job = jobs[i];
        // A file the cache holds as it is now is not opened at all. Looked
        // at here, on the threads that open, rather than as the walk hands
        // the file out: a look is a system call, and the walk's thread has
        // its own work.
        if (job.chunk == nullptr && step_cache_prepare(pipeline->walk, &job.slot->step))
            continue;  // settled as an open that leaves nothing to read
        sent[sends] = i;
        IoRequest& request = requests[sends++];
        request = IoRequest{};
        if (job.chunk == nullptr) {
            request.kind = IO_OPEN;
            request.directory = &job.slot->step.directory->handle.value;
            request.name = job.slot->step.name.c_str();
            request.bare = open_bare(pipeline, job.slot->step);
            request.file = &jobs[i].opened;
        } else {
            request.kind = IO_READ;
            request.file = &job.slot->file;
            if (job.chunk->first)
                jobs[i].opened = job.slot->file;  // its status is asked into the copy
            request.offset = job.chunk->read.offset;
            request.buffer = job.chunk->read.bytes;
            request.capacity = job.chunk->read.capacity;
        }
    }
    platform_io_run(queue, requests, sends);
    // Here an opened file's identity and size are known and nothing is read yet.
    for (size_t r = 0; r < sends; ++r) {
        ReadJob& job = jobs[sent[r]];
        const IoRequest& request = requests[r];
        const char* path = job.slot->step.path.c_str();
        const std::vector<FileIdentity>& own = pipeline->walk->own_files;
        if (job.chunk == nullptr)
            job.ok = digest_opened(request.err, path, own, &job.opened, &job.slot->step.digest);
        else if (job.chunk->first)
            job.ok = digest_first_chunk_read(request.err, request.got, path, own, &job.opened, &job.chunk->read,
                                             &job.failure);
        else
            job.ok = digest_chunk_read(request.err, request.got, path, &job.chunk->read, &job.failure);
    }
    lock_take(hold);
    if (queue != nullptr && pipeline->reads_queued && sends != 0)
        disk_bound_judge(pipeline, requests, sends);
    OpenFile done[READ_BATCH];
    Slot* closing[READ_BATCH];
    size_t closes = 0;
    for (size_t i = 0; i < count; ++i) {
        read_apply(pipeline, &jobs[i], &done[closes]);
        if (done[closes].handle != NO_HANDLE)
            closing[closes++] = jobs[i].slot;
    }
    if (closes == 0)
        return;
    hold->unlock();
    for (size_t i = 0; i < closes; ++i) {
        requests[i] = IoRequest{};
        requests[i].kind = IO_CLOSE;
        requests[i].file = &done[i];
    }
    platform_io_run(queue, requests, closes);
    lock_take(hold);
    files_closed(pipeline, closes);
    for (size_t i = 0; i < closes; ++i) {
        closing[i]->closing = false;
        slot_try_finish(pipeline, closing[i]);
    }
}

// With the lock held: the reading threads are told of reads to do, unless
// they stand by while the hashers read for themselves.
void readers_notify(DigestPipeline* pipeline, bool all)
{
    if (!readers_read(pipeline))
        return;
    if (all)
        pipeline->read_waiting.notify_all();
    else
        pipeline->read_waiting.notify_one();
}

void files_closed(DigestPipeline* pipeline, size_t count)
{
    if (pipeline->files_open >= FILES_OPEN_MAX)
        readers_notify(pipeline, false);
    pipeline->files_open -= count;
}

// With the lock held: up to batch reads claimed into jobs, with at most
// READ_BATCH_BYTES to read; how many.
size_t reads_claim(DigestPipeline* pipeline, ReadJob* jobs, size_t batch)
{
    size_t count = 0;
    size_t bytes = 0;
    while (count < batch && bytes < READ_BATCH_BYTES && read_claim(pipeline, &jobs[count])) {
        if (jobs[count].chunk != nullptr)
            bytes += jobs[count].chunk->read.capacity;
        ++count;
    }
    return count;
}

// A reading thread: opens and reads only; never prints, never touches the
// index, the counters or the disk's contents. Where the system runs many
// reads in one call it takes many at once.
void reader_main(void* argument)
{
    auto* pipeline = static_cast<DigestPipeline*>(argument);
    IoQueue* queue = platform_io_queue_start();
    const size_t batch = queue != nullptr ? READ_BATCH : 1;
    ReadJob jobs[READ_BATCH];
    {
        std::unique_lock<std::mutex> hold = lock_held(pipeline);
        for (;;) {
            // With queues it stands by while the hashers read for themselves.
            const bool reads = queue == nullptr || readers_read(pipeline);
            size_t count = reads ? reads_claim(pipeline, jobs, batch) : 0;
            if (count != 0) {
                reads_run(pipeline, jobs, count, queue, &hold);
                // The files it opened are left to the hashers when they
                // have taken the reads back meanwhile.
                if (!readers_read(pipeline))
                    hashers_notify(pipeline);
                continue;
            }
            if (pipeline->stopping)
                break;
            pipeline->read_waiting.wait(hold);
        }
    }
    platform_io_queue_stop(queue);
}

// Hashing

// With the lock held: the first file no hasher holds, or null. Steps already
// applied are not looked at: their slots may hold later steps.
Slot* take_waiting(DigestPipeline* pipeline)
{
    if (pipeline->taken < pipeline->applied)
        pipeline->taken = pipeline->applied;
    while (pipeline->taken < pipeline->filled) {
        Slot& slot = slot_of(pipeline, pipeline->taken++);
        if (slot.state == SLOT_WAITING && slot.holder == NO_HASHER)
            return &slot;
    }
    return nullptr;
}

void positions_swap(Hasher* hasher, size_t first, size_t second)
{
    if (first == second)
        return;
    Md5State state = md5_lanes_get(hasher->states, first);
    md5_lanes_set(&hasher->states, first, md5_lanes_get(hasher->states, second));
    md5_lanes_set(&hasher->states, second, state);
    std::swap(hasher->lane_at[first], hasher->lane_at[second]);
}

// With the lock held: the lane at position lets its file go.
void lane_release(DigestPipeline* pipeline, Hasher* hasher, size_t position)
{
    HashLane& lane = hasher->lanes[hasher->lane_at[position]];
    Slot* slot = lane.slot;
    lane = HashLane{};
    positions_swap(hasher, position, --hasher->live);
    slot->holder = NO_HASHER;
    slot_try_finish(pipeline, slot);
}

// With the lock held: the chunk the lane has hashed is given back; at the end
// of the file the lane goes on to its final blocks.
void lane_chunk_done(DigestPipeline* pipeline, HashLane* lane)
{
    Slot* slot = lane->slot;
    Chunk& chunk = slot->chunks[slot->hashed % CHUNKS_PER_FILE];
    lane->attached = false;
    if (chunk.read.last) {
        uint64_t size = chunk.read.offset + chunk.read.length;
        lane->blocks = md5_final_blocks(chunk.read.bytes + (chunk.read.length - chunk.read.length % 64), size,
                                        lane->final);
        lane->data = lane->final;
        lane->finishing = true;
        lane->attached = true;
    }
    slot->hashed += 1;
    buffer_give(pipeline, &chunk);
    // Room for the file's next chunk; a file read whole gives none.
    if (!slot->last_claimed)
        readers_notify(pipeline, false);
}

// The final blocks of the lane's file written into its last chunk's buffer
// after the whole blocks, which the lane then hashes in the same run.
void lane_final_in_chunk(HashLane* lane, Chunk* chunk)
{
    const size_t whole = chunk->read.length - chunk->read.length % 64;
    const uint64_t size = chunk->read.offset + chunk->read.length;
    const size_t blocks = md5_final_blocks(chunk->read.bytes + whole, size, lane->final);
    memcpy(chunk->read.bytes + whole, lane->final, 64 * blocks);
    lane->blocks += blocks;
    lane->finishing = true;
}

// With the lock held (let go while reading): when memory for chunks is
// refused, the first file of this hasher with no chunk in flight is read
// through the hasher's reserve and hashed to its end with the scalar code,
// going on from the blocks its lane has hashed. False when there is none.
bool reserve_digest(DigestPipeline* pipeline, Hasher* hasher, std::unique_lock<std::mutex>* hold)
{
    size_t position = 0;
    for (; position < hasher->live; ++position) {
        const Slot* slot = hasher->lanes[hasher->lane_at[position]].slot;
        if (!slot->settled && slot->file.handle != NO_HANDLE && slot->reads == 0 && slot->claimed == slot->hashed &&
            !slot->last_claimed)
            break;
    }
    if (position == hasher->live)
        return false;
    Slot* slot = hasher->lanes[hasher->lane_at[position]].slot;
    if (slot->reading) {
        reading_remove(pipeline, slot->number);
        slot->reading = false;
    }
    slot->last_claimed = true;  // no reader takes a chunk of it now
    slot->reads = 1;
    Md5State state = md5_lanes_get(hasher->states, position);
    DigestChunk chunk;
    chunk.bytes = hasher->reserve;
    chunk.offset = slot->next_offset;
    FileDigest failure;
    bool read = true;
    hold->unlock();
    // No other thread looks at the file now.
    if (slot->file.size == SIZE_UNKNOWN) {
        read = digest_status_judge(platform_open_file_status(&slot->file), slot->step.path.c_str(),
                                   pipeline->walk->own_files, slot->file, &failure);
        slot->step.digest.identity = slot->file.identity;
    }
    const uint64_t size = slot->file.size;
    while (read) {
        const uint64_t left = size - chunk.offset;
        chunk.last = left < RESERVE_SIZE;
        chunk.capacity = chunk.last ? static_cast<size_t>(left) + 1 : RESERVE_SIZE;
        read = digest_read_chunk(&slot->file, slot->step.path.c_str(), &chunk, &failure);
        if (!read)
            break;
        md5_compress(state.word, chunk.bytes, chunk.length / 64);
        if (chunk.last)
            break;
        chunk.offset += chunk.length;
    }
    Digest digest;
    if (read) {
        unsigned char final[128];
        const size_t blocks = md5_final_blocks(chunk.bytes + (chunk.length - chunk.length % 64), size, final);
        md5_compress(state.word, final, blocks);
        md5_state_digest(state, &digest);
    }
    OpenFile done = slot->file;
    lock_take(hold);
    slot->file = OpenFile{};
    slot->closing = true;
    slot->reads = 0;
    if (read) {
        slot->step.digest.digest = digest;
        slot->step.digest.outcome = DIGEST_DONE;
        slot->settled = true;
    } else {
        slot_fail(pipeline, slot, slot->number, &failure);
    }
    lane_release(pipeline, hasher, position);
    hold->unlock();
    platform_close(&done);
    lock_take(hold);
    files_closed(pipeline, 1);
    slot->closing = false;
    slot_try_finish(pipeline, slot);
    return true;
}

// One round of a hasher, with the lock held (let go while hashing or reading):
// takes files into free lanes, lets settled files go, hashes the lanes whose
// chunks are read, or else reads, or else waits. The walk's thread runs it
// while the next step is not ready.
void hasher_round(DigestPipeline* pipeline, Hasher* hasher, std::unique_lock<std::mutex>* hold)
{
    const size_t lanes = pipeline->kernel->wide_lanes;
    while (hasher->live < lanes) {
        Slot* slot = take_waiting(pipeline);
        if (slot == nullptr)
            break;
        slot->holder = hasher->number;
        for (Chunk& chunk : slot->chunks) {
            if (chunk.ahead)
                pipeline->bytes_ahead -= chunk.buffer_size;
            chunk.ahead = false;
        }
        size_t position = hasher->live++;
        hasher->lanes[hasher->lane_at[position]].slot = slot;
        md5_lanes_set(&hasher->states, position, Md5State{});
    }
    // The lanes with blocks to hash are packed first. A file let go may be
    // the walk's next step: the round then ends without waiting.
    size_t active = 0;
    bool released = false;
    for (size_t position = 0; position < hasher->live;) {
        HashLane& lane = hasher->lanes[hasher->lane_at[position]];
        Slot* slot = lane.slot;
        if (!lane.attached) {
            if (slot->settled) {
                lane_release(pipeline, hasher, position);
                released = true;
                continue;
            }
            Chunk& chunk = slot->chunks[slot->hashed % CHUNKS_PER_FILE];
            if (chunk.state == CHUNK_READY) {
                lane.data = chunk.read.bytes;
                lane.blocks = chunk.read.length / 64;
                lane.attached = true;
                if (chunk.room)
                    lane_final_in_chunk(&lane, &chunk);
                else if (lane.blocks == 0)  // a last chunk shorter than a block
                    lane_chunk_done(pipeline, &lane);
            }
        }
        if (lane.attached)
            positions_swap(hasher, position, active++);
        ++position;
    }
    // Lanes hash together: while some wait for their data and a read can be
    // done, it is done first, so that a thread that reads for itself does
    // not hash its files one by one. With queues the hasher reads a batch
    // through its own, unless the reading threads are at it.
    if ((active < hasher->live || active == 0) && hashers_read(pipeline)) {
        // The queue is made outside the lock; what changed meanwhile is
        // looked at again in the next round.
        if (pipeline->reads_queued && !hasher->queue_tried) {
            hasher->queue_tried = true;
            hold->unlock();
            hasher->queue = platform_io_queue_start();
            lock_take(hold);
            return;
        }
        ReadJob jobs[READ_BATCH];
        const size_t count = reads_claim(pipeline, jobs, hasher->queue != nullptr ? READ_BATCH : 1);
        if (count != 0) {
            reads_run(pipeline, jobs, count, hasher->queue, hold);
            // The files it opened are left to the reading threads when they
            // have taken the reads over meanwhile.
            if (!hashers_read(pipeline))
                pipeline->read_waiting.notify_all();
            return;
        }
    }
    if (active == 0) {
        if (pipeline->memory_refused && reserve_digest(pipeline, hasher, hold))
            return;
        if (released || (hasher->number != 0 && pipeline->stopping))
            return;
        hasher->wake.wait(*hold);
        return;
    }
    const unsigned char* data[MD5_LANES_MAX];
    size_t blocks = SIZE_MAX;
    for (size_t position = 0; position < active; ++position) {
        const HashLane& lane = hasher->lanes[hasher->lane_at[position]];
        data[position] = lane.data;
        if (lane.blocks < blocks)
            blocks = lane.blocks;
    }
    hold->unlock();
    md5_lanes_compress(pipeline->kernel, &hasher->states, data, active, blocks);
    lock_take(hold);
    // From the last position down, so that a lane moved into a position
    // released has been looked at already.
    for (size_t position = active; position-- > 0;) {
        HashLane& lane = hasher->lanes[hasher->lane_at[position]];
        lane.data += 64 * blocks;
        lane.blocks -= blocks;
        if (lane.blocks != 0)
            continue;
        if (!lane.finishing) {
            lane_chunk_done(pipeline, &lane);
            continue;
        }
        Slot* slot = lane.slot;
        Chunk& chunk = slot->chunks[slot->hashed % CHUNKS_PER_FILE];
        if (chunk.state == CHUNK_READY && chunk.room) {  // the final blocks were the chunk's
            slot->hashed += 1;
            buffer_give(pipeline, &chunk);
        }
        md5_state_digest(md5_lanes_get(hasher->states, position), &slot->step.digest.digest);
        slot->step.digest.outcome = DIGEST_DONE;
        slot->settled = true;
        lane_release(pipeline, hasher, position);
    }
}

void hasher_main(void* argument)
{
    auto* hasher = static_cast<Hasher*>(argument);
    DigestPipeline* pipeline = hasher->pipeline;
    std::unique_lock<std::mutex> hold = lock_held(pipeline);
    while (!(pipeline->stopping && hasher->live == 0))
        hasher_round(pipeline, hasher, &hold);
    hold.unlock();
    // Its thread's own queue ends with the thread.
    platform_io_queue_stop(hasher->queue);
    hasher->queue = nullptr;
}

Hasher* hasher_make(DigestPipeline* pipeline, int number)
{
    Hasher* hasher = new (std::nothrow) Hasher;
    if (hasher == nullptr)
        return nullptr;
    hasher->pipeline = pipeline;
    hasher->number = number;
    for (size_t i = 0; i < MD5_LANES_MAX; ++i)
        hasher->lane_at[i] = i;
    return hasher;
}

// Filling

// With the lock held, at publishing: a slot made ready for a new step.
void slot_reset(Slot* slot, uint64_t number)
{
    slot->number = number;
    slot->settled = false;
    slot->holder = NO_HASHER;
    slot->next_offset = 0;
    slot->last_claimed = false;
    slot->claimed = 0;
    slot->hashed = 0;
    slot->reads = 0;
    slot->reading = false;
    bool to_digest = slot->step.kind == STEP_FILE;
    slot->settled = !to_digest;
    slot->state = to_digest ? SLOT_WAITING : SLOT_READY;
}

// Hands out steps from the walker until the window is full (or holds the most
// directories it may), once a quarter of it is free: the steps are written
// outside the lock, where no other thread looks, and published together, so
// the lock is taken once for many files.
// Refilled only at half empty, the window ran dry under a hashing thread
// while the walk's thread hashed its own lanes.
void pipeline_fill(DigestPipeline* pipeline, Walker* walker)
{
    size_t size = pipeline->ring.size();
    if (pipeline->walk_over || pipeline->filled - pipeline->applied > size - size / 4)
        return;
    uint64_t end = pipeline->filled;
    bool to_read = false;
    while (end - pipeline->applied < size && pipeline->directories_ahead < DIRECTORIES_AHEAD_MAX) {
        WalkStep& step = slot_of(pipeline, end).step;
        if (!walker_next(walker, &step)) {
            pipeline->walk_over = true;
            break;
        }
        if (step.kind == STEP_DIRECTORY)
            pipeline->directories_ahead += 1;
        // The cache is looked at by the thread that would open the file.
        step.digest.cached = nullptr;
        step.digest.read_after = 0;
        to_read |= step.kind == STEP_FILE;
        end += 1;
    }
    if (end == pipeline->filled)
        return;
    std::unique_lock<std::mutex> hold = lock_held(pipeline);
    for (uint64_t number = pipeline->filled; number < end; ++number)
        slot_reset(&slot_of(pipeline, number), number);
    pipeline->filled = end;
    if (!to_read)
        return;
    readers_notify(pipeline, true);
    for (size_t i = 1; i < pipeline->hashers.size(); ++i)
        pipeline->hashers[i]->wake.notify_one();
}

}  // namespace

DigestPipeline* pipeline_start(const ScanWalk* walk)
{
    auto* pipeline = new (std::nothrow) DigestPipeline;
    if (pipeline == nullptr)
        return nullptr;
    pipeline->walk = walk;
    pipeline->kernel = md5_kernel();
    pipeline->bare_opens = (walk->switches & (SWITCH_DELETE_DUPLICATES | SWITCH_DELETE_EMPTY)) == 0;
    Hasher* own = hasher_make(pipeline, 0);
    if (own == nullptr) {
        delete pipeline;
        return nullptr;
    }
    pipeline->hashers.push_back(own);
    size_t threads = walk->threads > 1 ? static_cast<size_t>(walk->threads) : 1;
    size_t space = platform_address_space_left();
    size_t affordable = space == SIZE_MAX ? SIZE_MAX : space / 2 / THREAD_ADDRESS_SPACE;
    if (space != SIZE_MAX && pipeline->bytes_max > space / 4)
        pipeline->bytes_max = space / 4;
    // Steps enough to fill every hasher's lanes sixteen times over: files
    // read ahead fill lanes as others end, and files digested wait there
    // while the walk's thread is at its own lanes.
    size_t window = 16 * threads * pipeline->kernel->wide_lanes;
    window = window < WINDOW_LEAST ? WINDOW_LEAST : window > WINDOW_MAX ? WINDOW_MAX : window;
    pipeline->ring.resize(window);
    // The walk's thread hashes and reads whenever the next step is not ready:
    // one thread means no other, and the walk goes on with the threads the
    // system could start (the same output, only slower).
    for (size_t i = 1; i < threads && pipeline->threads.size() < affordable; ++i) {
        Hasher* hasher = hasher_make(pipeline, static_cast<int>(i));
        if (hasher == nullptr)
            break;
        pipeline->hashers.push_back(hasher);
        PlatformThread* thread = platform_thread_start(hasher_main, hasher, WORKER_STACK_SIZE);
        if (thread == nullptr) {
            pipeline->hashers.pop_back();
            delete hasher;
            break;
        }
        pipeline->threads.push_back(thread);
    }
    int readers = READING_THREADS;
    bool queued = false;
    if (threads > 1) {
        // Each reading thread makes its own queue; this one only asks whether
        // the system gives queues at all.
        IoQueue* probe = platform_io_queue_start();
        queued = probe != nullptr;
        if (queued)
            readers = READING_THREADS_QUEUED;
        platform_io_queue_stop(probe);
    }
    const size_t before_readers = pipeline->threads.size();
    for (int i = 0; threads > 1 && i < readers && pipeline->threads.size() < affordable; ++i) {
        PlatformThread* thread = platform_thread_start(reader_main, pipeline, WORKER_STACK_SIZE);
        if (thread == nullptr)
            break;
        pipeline->threads.push_back(thread);
    }
    // Under the lock: the hashing threads run already.
    if (queued && pipeline->threads.size() > before_readers) {
        std::lock_guard<std::mutex> hold(pipeline->lock);
        pipeline->reads_queued = true;
    }
    return pipeline;
}

const WalkStep* pipeline_next(DigestPipeline* pipeline, Walker* walker)
{
    if (pipeline->releasing) {
        Slot& done = slot_of(pipeline, pipeline->applied);
        done.step.directory.reset();  // a directory the walk has left closes with its last file
        if (done.step.kind == STEP_DIRECTORY)
            pipeline->directories_ahead -= 1;
        std::unique_lock<std::mutex> hold = lock_held(pipeline);
        done.state = SLOT_FREE;
        pipeline->applied += 1;
        pipeline->releasing = false;
    }
    for (;;) {
        pipeline_fill(pipeline, walker);
        if (pipeline->applied == pipeline->filled)
            return nullptr;
        Slot& next = slot_of(pipeline, pipeline->applied);
        std::unique_lock<std::mutex> hold = lock_held(pipeline);
        if (next.state == SLOT_READY) {
            pipeline->releasing = true;
            return &next.step;
        }
        hasher_round(pipeline, pipeline->hashers[0], &hold);
    }
}

void pipeline_stop(DigestPipeline* pipeline)
{
    if (pipeline == nullptr)
        return;
    {
        std::lock_guard<std::mutex> hold(pipeline->lock);
        pipeline->stopping = true;
        pipeline->read_waiting.notify_all();
        for (Hasher* hasher : pipeline->hashers)
            hasher->wake.notify_all();
    }
    for (PlatformThread* thread : pipeline->threads)
        platform_thread_join(thread);
    for (Hasher* hasher : pipeline->hashers) {
        platform_io_queue_stop(hasher->queue);
        delete hasher;
    }
    spares_free(pipeline);
    delete pipeline;
}
