#ifdef TARNSIFT_HAVE_URING

#include "platform/io_requests.h"
#include "platform/posix/platform_stat.h"

#include <liburing.h>

#include <cerrno>
#include <climits>
#include <new>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define THREAD_SANITIZER 1
#endif
#endif
#ifndef THREAD_SANITIZER
#define THREAD_SANITIZER 0
#endif

// One io_uring per thread. A warm small file costs four calls made one by one
// (open, status, read, close); through the ring the opens, reads and closes
// of many files cost one call, leaving the status call of each open unless
// it is opened bare.
struct IoQueue {
    io_uring ring;
    bool broken = false;  // the ring failed once: every request runs on its own
};

namespace {

constexpr unsigned QUEUE_DEPTH = 64;
// The result of a request the ring never took.
constexpr int NOT_TAKEN = INT_MIN;

// Waits for the completion of count requests submitted, writing each result
// into results at the place its data names; false when the ring failed. The
// first at_once results were there before any wait: their requests did not
// wait, the others did.
bool results_take(io_uring* ring, size_t count, size_t at_once, int* results, IoRequest* requests)
{
    for (size_t taken = 0; taken < count; ++taken) {
        io_uring_cqe* cqe = nullptr;
        int err = io_uring_wait_cqe(ring, &cqe);
        while (err == -EINTR)
            err = io_uring_wait_cqe(ring, &cqe);
        if (err != 0)
            return false;
        uint64_t index = io_uring_cqe_get_data64(cqe);
        if (index < count) {
            results[index] = cqe->res;
            requests[index].waited = taken >= at_once;
        }
        io_uring_cqe_seen(ring, cqe);
    }
    return true;
}

// Ends a request from the result the ring gave. A failed open or read runs
// again on its own: some file systems refuse to read without waiting through
// the ring, and the call of its own decides what the error is. A close is
// never made twice: the number may be another file's by now.
void request_end(IoRequest* request, int result)
{
    if (result == NOT_TAKEN) {
        io_request_run(request);
        return;
    }
    switch (request->kind) {
    case IO_OPEN:
        if (result < 0) {
            io_request_run(request);
            return;
        }
        request->err = request->bare ? open_bare_fill(result, request->file) : open_read_fill(result, request->file);
        return;
    case IO_READ:
        if (result < 0) {
            io_request_run(request);
            return;
        }
        request->got = static_cast<size_t>(result);
        request->err = 0;
        return;
    case IO_CLOSE:
        request->file->handle = NO_HANDLE;
        request->err = 0;
        return;
    }
}

// Runs up to QUEUE_DEPTH requests through the ring; false, with none of them
// run, when the ring takes none.
bool batch_run(IoQueue* queue, IoRequest* requests, size_t count)
{
    io_uring* ring = &queue->ring;
    for (size_t i = 0; i < count; ++i) {
        io_uring_sqe* sqe = io_uring_get_sqe(ring);
        IoRequest& request = requests[i];
        switch (request.kind) {
        case IO_OPEN:
            io_uring_prep_openat(sqe, static_cast<int>(request.directory->handle), request.name, READ_OPEN_FLAGS, 0);
            break;
        case IO_READ:
            io_uring_prep_read(sqe, static_cast<int>(request.file->handle), request.buffer,
                               static_cast<unsigned>(request.capacity), request.offset);
            break;
        case IO_CLOSE:
            io_uring_prep_close(sqe, static_cast<int>(request.file->handle));
            break;
        }
        io_uring_sqe_set_data64(sqe, i);
    }
    int submitted = io_uring_submit(ring);
    while (submitted == -EINTR)
        submitted = io_uring_submit(ring);
    // The ring takes requests in order; when it takes fewer than all, or
    // loses results, it is given up and what it did not do runs on its own.
    const size_t taken = submitted > 0 ? static_cast<size_t>(submitted) : 0;
    if (taken != count)
        queue->broken = true;
    if (taken == 0)
        return false;
    // Requests the kernel could end without waiting are ended by the time
    // the submitting call returns.
    const size_t at_once = io_uring_cq_ready(ring);
    int results[QUEUE_DEPTH];
    for (size_t i = 0; i < count; ++i) {
        results[i] = i < taken ? -EAGAIN : NOT_TAKEN;
        requests[i].waited = false;
    }
    if (!results_take(ring, taken, at_once, results, requests))
        queue->broken = true;
    for (size_t i = 0; i < count; ++i)
        request_end(&requests[i], results[i]);
    return true;
}

}  // namespace

IoQueue* platform_io_queue_start()
{
    auto* queue = new (std::nothrow) IoQueue;
    if (queue == nullptr)
        return nullptr;
    // One thread submits and waits; older kernels know none of these flags.
    unsigned flags = IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN | IORING_SETUP_SINGLE_ISSUER;
    int err = io_uring_queue_init(QUEUE_DEPTH, &queue->ring, flags);
    if (err == -EINVAL)
        err = io_uring_queue_init(QUEUE_DEPTH, &queue->ring, 0);
    if (err != 0) {
        delete queue;
        return nullptr;
    }
    // Kernels before 5.6 have rings without opens, reads or closes: a close
    // the ring refused would leave its file open.
    io_uring_probe* probe = io_uring_get_probe_ring(&queue->ring);
    bool able = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                io_uring_opcode_supported(probe, IORING_OP_READ) && io_uring_opcode_supported(probe, IORING_OP_CLOSE);
    if (probe != nullptr)
        io_uring_free_probe(probe);
    if (!able) {
        io_uring_queue_exit(&queue->ring);
        delete queue;
        return nullptr;
    }
    return queue;
}

void platform_io_queue_stop(IoQueue* queue)
{
    if (queue == nullptr)
        return;
    io_uring_queue_exit(&queue->ring);
    delete queue;
}

namespace {

// Runs the requests through the queue, as many at once as it holds, and
// one by one where there is no queue or it failed.
void queue_run(IoQueue* queue, IoRequest* requests, size_t count)
{
    // One request costs one call either way.
    while (queue != nullptr && !queue->broken && count > 1) {
        size_t batch = count < QUEUE_DEPTH ? count : QUEUE_DEPTH;
        if (!batch_run(queue, requests, batch))
            break;
        requests += batch;
        count -= batch;
    }
    for (size_t i = 0; i < count; ++i)
        io_request_run(&requests[i]);
}

}  // namespace

void platform_io_run(IoQueue* queue, IoRequest* requests, size_t count)
{
#if THREAD_SANITIZER
    // ThreadSanitizer follows a descriptor through the calls it sees: one
    // closed inside the ring would look still in use to it, and the number's
    // next open on another thread a race. Under it closes run on their own.
    if (queue != nullptr) {
        std::vector<IoRequest> others;
        for (size_t i = 0; i < count; ++i) {
            if (requests[i].kind == IO_CLOSE)
                io_request_run(&requests[i]);
            else
                others.push_back(requests[i]);
        }
        queue_run(queue, others.data(), others.size());
        for (size_t i = 0, j = 0; i < count; ++i)
            if (requests[i].kind != IO_CLOSE)
                requests[i] = others[j++];
        return;
    }
#endif
    queue_run(queue, requests, count);
}

#endif
