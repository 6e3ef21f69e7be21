#include "platform/windows/platform_win32.h"

namespace {

// Windows names its storage by drive letters and shares, not by tables:
// these settings are kept only to be handed back.
StorageSettings storage_settings;

}  // namespace

StorageAway platform_storage_away(const char* path, std::string* where)
{
    // The root of the path ("C:\", "\\server\share\"): a lone "\" is the
    // working directory's drive, which is here.
    size_t root = platform_path_root_length(path);
    if (root < 3)
        return STORAGE_HERE;
    std::string volume(path, root);
    for (char& c : volume)
        if (c == '/')
            c = '\\';
    if (volume.back() != '\\')
        volume += '\\';
    std::wstring wide = wide_path(volume);
    bool drive = volume.size() >= 3 && volume[volume.size() - 2] == ':';
    if (drive && GetDriveTypeW(wide.c_str()) == DRIVE_NO_ROOT_DIR) {
        *where = volume;
        return STORAGE_NO_VOLUME;
    }
    // A drive whose medium is out, or a share no server answers for.
    if (!GetVolumeInformationW(wide.c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0)) {
        DWORD err = GetLastError();
        if (err == ERROR_NOT_READY || err == ERROR_BAD_NETPATH || err == ERROR_BAD_NET_NAME) {
            *where = volume;
            return STORAGE_NO_VOLUME;
        }
    }
    return STORAGE_HERE;
}

StorageSettings platform_storage_settings()
{
    return storage_settings;
}

void platform_storage_settings_set(const StorageSettings& settings)
{
    storage_settings = settings;
}
