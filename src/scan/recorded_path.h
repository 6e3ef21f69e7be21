// Telling whether a file walked may be a file recorded under a relative path.
#pragma once

// A relative recorded path names a file from the working directory of the run
// that recorded it. When it names nothing from this one, the file at path may
// still be that file: true when path, made absolute (links resolved, or as
// written), ends with the names of recorded (those after its last "..").
bool path_may_be_recorded(const char* path, const char* recorded);
