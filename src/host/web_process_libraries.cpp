#include "host/web_process_libraries.hpp"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include <glib.h>

#include "file_descriptor.hpp"

namespace koriv::host {
namespace {

// Bounds for what a shared object's dynamic section and names may take; a
// file beyond them is not one that Mesa ships.
constexpr std::uint64_t most_program_headers = 128;
constexpr std::uint64_t most_dynamic_entries = 4096;
constexpr std::uint64_t most_name_bytes = 16 * 1024 * 1024;

bool read_at(int fd, std::uint64_t file_size, std::uint64_t offset, void* out, std::uint64_t size)
{
    if (offset > file_size || size > file_size - offset)
        return false;
    auto* bytes = static_cast<char*>(out);
    while (size > 0) {
        const ssize_t got = pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got <= 0)
            return false;
        bytes += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::uint64_t>(got);
    }
    return true;
}

bool native_shared_object(const ElfW(Ehdr) & header)
{
    constexpr unsigned char native_class = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
    constexpr unsigned char native_data = __BYTE_ORDER == __LITTLE_ENDIAN ? ELFDATA2LSB : ELFDATA2MSB;
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == native_class &&
           header.e_ident[EI_DATA] == native_data && header.e_type == ET_DYN &&
           header.e_phentsize == sizeof(ElfW(Phdr)) && header.e_phnum <= most_program_headers;
}

// Where an address of the loaded object lies in its file.
bool file_offset_of(const std::vector<ElfW(Phdr)>& segments, std::uint64_t address, std::uint64_t& offset)
{
    for (const auto& segment : segments) {
        if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
            address - segment.p_vaddr < segment.p_filesz) {
            offset = segment.p_offset + (address - segment.p_vaddr);
            return true;
        }
    }
    return false;
}

// The folder the engine's library was loaded from: Mesa's libraries lie
// beside it.
std::string engine_library_folder()
{
    std::string folder;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
            const auto slash = name.rfind('/');
            if (slash == std::string_view::npos || !name.substr(slash + 1).starts_with("libwebkit2gtk-4.1.so"))
                return 0;
            *static_cast<std::string*>(out) = std::string(name.substr(0, slash));
            return 1;
        },
        &folder);
    return folder;
}

// What was chosen for web processes to preload; empty for nothing.
std::string& web_process_preload()
{
    static std::string libraries;
    return libraries;
}

bool& preload_variable_reserved()
{
    static bool reserved = false;
    return reserved;
}

} // namespace

std::vector<std::string> needed_libraries(const std::string& path)
{
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status;
    if (!file.valid() || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    const int fd = file.get();
    const auto size = static_cast<std::uint64_t>(status.st_size);

    ElfW(Ehdr) header;
    if (!read_at(fd, size, 0, &header, sizeof header) || !native_shared_object(header))
        return {};
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!read_at(fd, size, header.e_phoff, segments.data(), segments.size() * sizeof(ElfW(Phdr))))
        return {};

    std::vector<ElfW(Dyn)> dynamic;
    for (const auto& segment : segments) {
        if (segment.p_type != PT_DYNAMIC)
            continue;
        const std::uint64_t count = segment.p_filesz / sizeof(ElfW(Dyn));
        if (count > most_dynamic_entries)
            return {};
        dynamic.resize(count);
        if (!read_at(fd, size, segment.p_offset, dynamic.data(), count * sizeof(ElfW(Dyn))))
            return {};
        break;
    }

    std::vector<std::uint64_t> needed;
    std::uint64_t names_address = 0, names_size = 0;
    bool names_found = false;
    for (const auto& entry : dynamic) {
        if (entry.d_tag == DT_NULL)
            break;
        if (entry.d_tag == DT_NEEDED)
            needed.push_back(entry.d_un.d_val);
        else if (entry.d_tag == DT_STRTAB)
            names_address = entry.d_un.d_ptr, names_found = true;
        else if (entry.d_tag == DT_STRSZ)
            names_size = entry.d_un.d_val;
    }
    std::uint64_t names_offset = 0;
    if (needed.empty() || !names_found || names_size > most_name_bytes ||
        !file_offset_of(segments, names_address, names_offset))
        return {};
    std::string names(names_size, '\0');
    if (!read_at(fd, size, names_offset, names.data(), names_size))
        return {};

    std::vector<std::string> libraries;
    for (const std::uint64_t at : needed) {
        if (at >= names.size())
            return {};
        const auto end = names.find('\0', at);
        if (end == std::string::npos)
            return {};
        libraries.push_back(names.substr(at, end - at));
    }
    return libraries;
}

std::string rasteriser_compiler_library()
{
    const std::string folder = engine_library_folder();
    if (folder.empty())
        return {};
    const auto in_folder = [&folder](const std::string& name) { return folder + '/' + name; };
    // A name of this folder, and a path that LD_PRELOAD, which splits at
    // colons and spaces, takes whole.
    const auto usable = [&in_folder](const std::string& name) {
        return name.find('/') == std::string::npos &&
               in_folder(name).find_first_of(": ") == std::string::npos;
    };
    // Mesa links LLVM from its driver (Debian 12: dri/swrast_dri.so) or from
    // the gallium library beside its EGL (Debian 13: libgallium-*.so).
    for (const char* start : {"dri/swrast_dri.so", "libEGL_mesa.so.0"}) {
        for (const std::string& name : needed_libraries(in_folder(start))) {
            if (!usable(name))
                continue;
            std::vector<std::string> names{name};
            if (name.starts_with("libgallium"))
                names = needed_libraries(in_folder(name));
            for (const std::string& library : names)
                if (library.starts_with("libLLVM") && usable(library) &&
                    access(in_folder(library).c_str(), R_OK) == 0)
                    return in_folder(library);
        }
    }
    return {};
}

void reserve_preload_variable()
{
    if (g_getenv("LD_PRELOAD"))
        return;
    g_setenv("LD_PRELOAD", "", TRUE);
    preload_variable_reserved() = true;
}

void preload_rasteriser_compiler_in_web_processes()
{
    if (preload_variable_reserved())
        web_process_preload() = rasteriser_compiler_library();
}

WebProcessLaunch::WebProcessLaunch()
{
    if (web_process_preload().empty())
        return;
    g_setenv("LD_PRELOAD", web_process_preload().c_str(), TRUE);
    set_ = true;
}

WebProcessLaunch::~WebProcessLaunch()
{
    if (set_)
        g_setenv("LD_PRELOAD", "", TRUE);
}

} // namespace koriv::host
