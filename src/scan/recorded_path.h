// Telling whether a file walked may be a file recorded under a relative path.
#pragma once

// A relative recorded path names a file from the working directory of the run
// that recorded it, a directory not known here. When it names nothing from
// this one, the file at path may still be that file whenever the two share
// their last name: the names above it may have run through a link (-c given a
// link to a directory) or from anywhere, so they prove nothing.
bool path_may_be_recorded(const char* path, const char* recorded);
