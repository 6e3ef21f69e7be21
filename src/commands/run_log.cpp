/*
 * Writes the run log that the commands share. log_open opens the named file and refuses a symbolic
 * link, a file that is not regular, or the same file as any of the given paths. It then writes a
 * header with the version and the command line stored by log_set_command_line. The statistics and
 * elapsed-time writers append to that stream. log_close flushes it, closes it and reports the
 * first write error, while log_release closes it without reporting anything.
 */
#include "commands/commands.h"
#include "commands/run_log.h"

// Stays empty until log_set_command_line runs, and headers then quote an empty command line.
static std::string command_line_text;

void log_set_command_line(const char* command_line)
{
    command_line_text = command_line;
}

static void log_create_failed(const char* name, int err)
{
    fprintf(stderr, "cannot create the log file %s: %s\n", name_shown(name).c_str(), error_reason(err).c_str());
}

bool log_open(RunLog* log, const char* name, const std::vector<std::string>& databases)
{
    ScopedFile file;
    // The file is opened without truncating it, so the identity checks below run before any
    // contents are lost.
    int err = platform_open_write_in_place(name, &file.value);
    if (platform_error_link(err)) {
        fprintf(stderr, "cannot create the log file %s: it is a symbolic link\n", name_shown(name).c_str());
        return false;
    }
    if (err == PLATFORM_NOT_REGULAR) {
        fprintf(stderr, "cannot create the log file %s: it is not a regular file\n", name);
        return false;
    }
    if (err != 0) {
        log_create_failed(name, err);
        return false;
    }
    // A log that is a database under another name (a hard link) would
    // overwrite it; the file is emptied only once it is known not to be.
    const FileIdentity& opened = file.value.identity;
    for (const std::string& database : databases) {
        FileIdentity identity;
        if (platform_file_identity(database.c_str(), &identity) == 0 && identity.device == opened.device &&
            identity.inode == opened.inode) {
            fprintf(stderr, "cannot create the log file %s: it is the same file as %s\n", name_shown(name).c_str(),
                    name_shown(database).c_str());
            return false;
        }
    }
    err = platform_truncate(&file.value);
    if (err == 0)
        err = platform_stream_open(&file.value, &log->file);
    if (err != 0) {
        log_create_failed(name, err);
        return false;
    }
    log->name = name;
    fprintf(log->file,
            "*** *** *** *** *** *** *** *** *** *** *** ***\n\nTarnwick %s LOG\nCommand line: %s\n\n",
            TARNWICK_VERSION, command_line_text.c_str());
    return true;
}

// The counted line, labelled by the caller, is files minus duplicates: 120 files with 15
// duplicates shows 105.
void log_scan_statistics(RunLog* log, const char* counted_label, const char* target, const char* path,
                         int files, const ScanCounters& counters)
{
    fprintf(log->file,
            "\nStadistical data...\n\n       Target:   %s\n         Path:   %s\n  Files found:   %i\n"
            "  Directories:   %i\n%13s:   %i\n   Duplicated:   %i\n      Deleted:   %i\n",
            target, path, files, counters.directories, counted_label, files - counters.duplicates,
            counters.duplicates, counters.deleted);
    fprintf(log->file, "  Space taken:   %s by the duplicates; %s freed\n",
            bytes_text(static_cast<double>(counters.duplicate_bytes)).c_str(),
            bytes_text(static_cast<double>(counters.freed_bytes)).c_str());
}

// New is records minus duplicates, so a run that read no records shows 0 on both lines.
void log_new_files_statistics(RunLog* log, const char* target, const char* external, int records,
                              int duplicates)
{
    fprintf(log->file,
            "\nStadistical data...\n\n       Target:   %s\n  External db:   %s\n          New:   %i\n"
            "   Duplicated:   %i\n",
            target, external, records - duplicates, duplicates);
}

// Worked example: start 23:59:58.900 and end 00:00:01.100. Here 100 < 900 gives 1100 ms with
// start_s 59, then 1 < 59 gives 61 s with start_min 60, then 0 < 60 gives 60 min with start_h 24.
// The hours are 24 - 24, so the log prints 00:00:02.200. A run of 24 hours or more cannot be
// shown.
void log_elapsed(RunLog* log, const SystemTime& start, const SystemTime& end)
{
    // Field by field with borrows, as written on paper.
    int end_ms = end.milliseconds, end_s = end.second, end_min = end.minute, end_h = end.hour;
    int start_s = start.second, start_min = start.minute, start_h = start.hour;
    if (end_ms < start.milliseconds) {
        end_ms += 1000;
        start_s += 1;
    }
    if (end_s < start_s) {
        end_s += 60;
        start_min += 1;
    }
    if (end_min < start_min) {
        end_min += 60;
        start_h += 1;
    }
    // The clock is read as UTC time of day only; an end before the start is the next day.
    if (end_h < start_h)
        end_h += 24;
    fprintf(log->file,
            " Time elapsed:   %.2i:%.2i:%.2i.%.3i\n\n*** *** *** *** *** *** *** *** *** *** *** ***\n\n",
            end_h - start_h, end_min - start_min, end_s - start_s, end_ms - start.milliseconds);
}

bool log_close(RunLog* log)
{
    if (log->file == nullptr)
        return true;
    // A write that failed earlier left only the error flag; the last flush
    // and the close still tell their own error code.
    int err = 0;
    // A failed flush gives its own stream error code, while an earlier failed write shows only as
    // the error flag and is reported as a generic write error.
    if (fflush(log->file) != 0)
        err = platform_stream_error();
    else if (ferror(log->file) != 0)
        err = platform_error_write();
    bool failed = err != 0;
    // The file is closed in every case, but an error from fclose is kept only when nothing failed
    // before it.
    if (fclose(log->file) != 0 && !failed) {
        failed = true;
        err = platform_stream_error();
    }
    // Cleared so that a later log_close or log_release on the same log does nothing.
    log->file = nullptr;
    if (failed) {
        fprintf(stderr, "unable to write the log file %s: %s\n", name_shown(log->name).c_str(),
                error_reason(err).c_str());
        return false;
    }
    return true;
}

void log_release(RunLog* log)
{
    // Errors from this close are ignored and nothing is printed.
    if (log->file != nullptr)
        fclose(log->file);
    log->file = nullptr;
}
