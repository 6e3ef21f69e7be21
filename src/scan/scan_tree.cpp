#include "scan/scan_walk.h"

#include <condition_variable>
#include <mutex>
#include <new>

namespace {

// The most files digested ahead of the one being applied. Each in flight
// holds its directory open and one small result; the bytes being read are at
// most one block per thread. The bound keeps descriptors and memory small
// however large the tree.
constexpr size_t WINDOW_PER_THREAD = 16;
constexpr size_t WINDOW_MAX = 128;
// A digesting thread keeps its read buffer on the heap and calls nothing deep:
// a small stack leaves address space to the index when many threads run
// under a limit on it.
constexpr size_t WORKER_STACK_SIZE = 256u << 10;

enum SlotState : uint8_t {
    SLOT_FREE,     // holds no step
    SLOT_WAITING,  // a file step no thread has taken yet
    SLOT_TAKEN,    // a file step being digested
    SLOT_READY,    // a step ready to be applied
};

struct Slot {
    WalkStep step;
    SlotState state = SLOT_FREE;
};

// Steps in walk order, numbered from 0: those from applied to filled are in
// the ring, which has room for a window of them. The walk's thread fills and
// applies; every thread, the walk's own included, takes waiting files in
// order and digests them. A slot is touched outside the lock only by the
// thread that moved it out of SLOT_FREE, SLOT_WAITING or SLOT_READY.
struct DigestPipeline {
    const ScanWalk* walk = nullptr;
    std::vector<Slot> ring;
    uint64_t applied = 0;  // the next step to apply
    uint64_t filled = 0;   // the next step the walker hands out
    uint64_t taken = 0;    // no waiting file before this step
    bool stopping = false;
    std::mutex lock;
    std::condition_variable file_waiting;  // for the digesting threads
    std::condition_variable step_ready;    // for the walk's thread
    std::vector<PlatformThread*> threads;
};

Slot& slot_of(DigestPipeline* pipeline, uint64_t number)
{
    return pipeline->ring[number % pipeline->ring.size()];
}

// With the lock held: the first waiting file, marked taken, or null. Steps
// already applied are not looked at: their slots may hold later steps.
Slot* take_waiting(DigestPipeline* pipeline)
{
    if (pipeline->taken < pipeline->applied)
        pipeline->taken = pipeline->applied;
    while (pipeline->taken < pipeline->filled) {
        Slot& slot = slot_of(pipeline, pipeline->taken++);
        if (slot.state == SLOT_WAITING) {
            slot.state = SLOT_TAKEN;
            return &slot;
        }
    }
    return nullptr;
}

void slot_digest(const ScanWalk* walk, Slot* slot, ReadBuffer* buffer)
{
    step_digest(walk, &slot->step, buffer);
}

// A digesting thread: only reads and hashes; never prints, never touches the
// index, the counters or the disk's contents.
void pipeline_worker(void* argument)
{
    auto* pipeline = static_cast<DigestPipeline*>(argument);
    // A thread that cannot have its buffer takes no file: the others, the
    // walk's own included, digest them.
    ReadBuffer buffer;
    buffer.bytes.reset(new (std::nothrow) unsigned char[READ_BLOCK_SIZE]);
    if (!buffer.bytes)
        return;
    std::unique_lock<std::mutex> hold(pipeline->lock);
    for (;;) {
        Slot* slot = take_waiting(pipeline);
        if (slot == nullptr) {
            if (pipeline->stopping)
                return;
            pipeline->file_waiting.wait(hold);
            continue;
        }
        hold.unlock();
        slot_digest(pipeline->walk, slot, &buffer);
        hold.lock();
        slot->state = SLOT_READY;
        pipeline->step_ready.notify_one();
    }
}

void pipeline_start(DigestPipeline* pipeline, const ScanWalk* walk)
{
    pipeline->walk = walk;
    size_t threads = walk->threads > 1 ? static_cast<size_t>(walk->threads) : 1;
    size_t window = threads == 1 ? 1 : threads * WINDOW_PER_THREAD;
    pipeline->ring.resize(window < WINDOW_MAX ? window : WINDOW_MAX);
    // The walk's thread digests too, whenever the next step to apply is not
    // ready and a file waits: one thread means no other, and the walk goes on
    // with the threads the system could start (the same output, only slower).
    for (size_t i = 1; i < threads; ++i) {
        PlatformThread* thread = platform_thread_start(pipeline_worker, pipeline, WORKER_STACK_SIZE);
        if (thread == nullptr)
            break;
        pipeline->threads.push_back(thread);
    }
}

void pipeline_stop(DigestPipeline* pipeline)
{
    {
        std::lock_guard<std::mutex> hold(pipeline->lock);
        pipeline->stopping = true;
    }
    pipeline->file_waiting.notify_all();
    for (PlatformThread* thread : pipeline->threads)
        platform_thread_join(thread);
    pipeline->threads.clear();
}

// Hands out steps from the walker until the window is full, once it is half
// empty: the steps are written outside the lock, where no other thread looks,
// and published together, so the lock is taken once for many files.
void pipeline_fill(DigestPipeline* pipeline, Walker* walker, bool* walk_over)
{
    size_t size = pipeline->ring.size();
    if (*walk_over || pipeline->filled - pipeline->applied > size / 2)
        return;
    uint64_t end = pipeline->filled;
    while (end - pipeline->applied < size) {
        if (!walker_next(walker, &slot_of(pipeline, end).step)) {
            *walk_over = true;
            break;
        }
        end += 1;
    }
    if (end == pipeline->filled)
        return;
    std::lock_guard<std::mutex> hold(pipeline->lock);
    for (uint64_t number = pipeline->filled; number < end; ++number) {
        Slot& slot = slot_of(pipeline, number);
        slot.state = slot.step.kind == STEP_FILE ? SLOT_WAITING : SLOT_READY;
    }
    pipeline->filled = end;
    pipeline->file_waiting.notify_all();
}

// The next step in walk order once it is ready, or null when none is left.
// Rather than wait for it, this thread digests the first file no thread has
// taken (the next step itself when it is one), topping the window up before
// each so that the other threads never run out of files.
// The step applied before, when there is one, is released first.
Slot* pipeline_next(DigestPipeline* pipeline, Slot* applied, Walker* walker, bool* walk_over, ReadBuffer* buffer)
{
    if (applied != nullptr) {
        applied->step.directory.reset();  // a directory the walk has left closes with its last file
        std::lock_guard<std::mutex> hold(pipeline->lock);
        applied->state = SLOT_FREE;
        pipeline->applied += 1;
    }
    for (;;) {
        pipeline_fill(pipeline, walker, walk_over);
        if (pipeline->applied == pipeline->filled)
            return nullptr;
        Slot& next = slot_of(pipeline, pipeline->applied);
        std::unique_lock<std::mutex> hold(pipeline->lock);
        if (next.state == SLOT_READY)
            return &next;
        Slot* slot = take_waiting(pipeline);
        if (slot == nullptr) {
            pipeline->step_ready.wait(hold, [&next] { return next.state == SLOT_READY; });
            return &next;
        }
        hold.unlock();
        slot_digest(pipeline->walk, slot, buffer);
        hold.lock();
        slot->state = SLOT_READY;
    }
}

// Shows how far the walk has come on the terminal's status line, if there is one.
void progress_show(const ScanWalk* walk, const WalkStep& step, bool counted, bool from_cache)
{
    ProgressState* progress = platform_progress();
    if (progress == nullptr)
        return;
    progress->cache_used = walk->cache != nullptr;
    if (counted) {
        progress->files += 1;
        progress->bytes += step.digest.identity.size;
        if (from_cache)
            progress->from_cache += 1;
    }
    progress->duplicates = static_cast<uint64_t>(walk->counters->duplicates);
    progress->deleted = static_cast<uint64_t>(walk->counters->deleted);
    progress->duplicate_bytes = walk->counters->duplicate_bytes;
    progress->freed_bytes = walk->counters->freed_bytes;
    if (step.directory)
        progress->where = step.directory->path;
    platform_progress_tick();
}

}  // namespace

ScanResult scan_tree(ScanWalk* walk, const char* path)
{
    ScanResult result;
    Walker walker;
    walker.volumes = walk->cache != nullptr;
    if (!walker_start(&walker, path, walk->limit))
        return result;
    result.listed = true;
    walk->counters->directories += 1;
    platform_progress_begin(PROGRESS_WALK, walker.stack.front().directory->path.c_str());
    DigestPipeline pipeline;
    pipeline_start(&pipeline, walk);
    ReadBuffer buffer;
    CompareBuffers compare_buffers;
    bool walk_over = false;
    // Files are digested ahead on every thread; their effects are applied
    // here, one at a time in walk order, the same for one thread or many.
    Slot* slot = nullptr;
    while ((slot = pipeline_next(&pipeline, slot, &walker, &walk_over, &buffer)) != nullptr) {
        bool counted = step_apply(walk, slot->step, &compare_buffers);
        if (counted)
            result.files += 1;
        bool from_cache = walk->cache != nullptr && step_cache_note(walk, slot->step);
        progress_show(walk, slot->step, counted, from_cache);
    }
    pipeline_stop(&pipeline);
    return result;
}
