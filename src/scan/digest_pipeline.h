// Files digested ahead of the walk on several threads, many at once: reading
// threads open files and read their chunks, with many reads waiting at once
// and the bytes in flight bounded; hashing threads hash the chunks in the
// lanes of the MD5 kernel; the walk's thread applies every step in walk
// order. Internal to src/scan.
#pragma once

#include "scan/scan_walk.h"

struct DigestPipeline;

// Starts the threads for the walk: walk->threads hashing threads, the walk's
// own included, and reading threads when there is more than one. Threads or
// memory the system refuses leave fewer, down to the walk's thread alone;
// the outputs stay the same. Null only when not even the pipeline's own
// records could be made.
DigestPipeline* pipeline_start(const ScanWalk* walk);

// The next step in walk order once it is ready (its file digested), or null
// when the walk is over. The step handed out before is released first; the
// walk's thread hashes and reads while it waits.
const WalkStep* pipeline_next(DigestPipeline* pipeline, Walker* walker);

// Stops and joins the threads and frees everything; nothing for null.
void pipeline_stop(DigestPipeline* pipeline);
