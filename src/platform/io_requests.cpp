#include "platform/io_requests.h"

void io_request_run(IoRequest* request)
{
    switch (request->kind) {
    case IO_OPEN:
        request->err = request->bare ? platform_open_read_bare_at(request->directory, request->name, request->file)
                                     : platform_open_read_at(request->directory, request->name, request->file);
        break;
    case IO_READ:
        request->err =
            platform_read_at(request->file, request->offset, request->buffer, request->capacity, &request->got);
        break;
    case IO_CLOSE:
        platform_close(request->file);
        request->err = 0;
        break;
    }
}

#ifndef TARNSIFT_HAVE_URING

// Without a ring every request runs on its own; reads then wait at once on
// the pipeline's reading threads.
IoQueue* platform_io_queue_start()
{
    return nullptr;
}

void platform_io_queue_stop(IoQueue*) {}

void platform_io_run(IoQueue*, IoRequest* requests, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        io_request_run(&requests[i]);
}

#endif
