/*
 * Answers whether a C stream is a terminal, and turns a system error code into a one-line UTF-8
 * description, with a numbered fallback when the system has no text for it.
 */
#include "platform/windows/platform_win32.h"

#include <io.h>

bool platform_stream_terminal(FILE* stream)
{
    if (stream == nullptr)
        return false;
    int fd = _fileno(stream);
    return fd >= 0 && _isatty(fd) != 0;
}

std::string platform_error_description(int err)
{
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // text; it is released by LocalFree below.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&text), 0,
                                  nullptr);
    if (length == 0 || text == nullptr)
        return "unknown error " + std::to_string(err);
    // The system's texts end with a full stop and a line break.
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' ' ||
                          text[length - 1] == L'.'))
        --length;
    // The trimmed end is written over with a terminator, so "Access is denied.\r\n" narrows to
    // "Access is denied".
    text[length] = L'\0';
    std::string description = narrow_name(text);
    LocalFree(text);
    return description;
}
