/*
 * Finds the libraries to preload by two means: the dynamic loader's list of objects in this
 * process, and the dynamic sections of files on disk, which are read without being loaded. One
 * process-wide record holds whether LD_PRELOAD was reserved and whether the software rasteriser is
 * in use. The variable has to be reserved before a WebProcessLaunch is made, or that launch
 * changes nothing. A launch object writes the joined list when it is made and empties the variable
 * when it goes.
 */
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

// Gives all the bytes asked for or false; after a failed read the buffer may be partly filled.
bool read_at(int fd, std::uint64_t file_size, std::uint64_t offset, void* out, std::uint64_t size)
{
    // Subtracting after the first test keeps offset + size from wrapping. In a file of 100 bytes,
    // offset 90 with size 20 fails because 20 > 10, while offset 100 with size 0 passes.
    if (offset > file_size || size > file_size - offset)
        return false;
    auto* bytes = static_cast<char*>(out);
    while (size > 0) {
        const ssize_t got = pread(fd, bytes, size, static_cast<off_t>(offset));
        // pread may return fewer bytes than asked, so the loop goes on from there. 0 means the
        // file ended early, and would otherwise repeat forever.
        if (got <= 0)
            return false;
        bytes += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::uint64_t>(got);
    }
    return true;
}

// The file is read straight into this machine's structs, so word size, byte order and program
// header size must match before other fields mean anything. The bound on e_phnum also limits what
// the caller allocates.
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
        // A segment with p_vaddr 0x2000, p_offset 0x1000 and p_filesz 0x500 puts address 0x2100 at
        // offset 0x1100. Address 0x2500 is past its bytes in the file and does not match.
        if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
            address - segment.p_vaddr < segment.p_filesz) {
            offset = segment.p_offset + (address - segment.p_vaddr);
            return true;
        }
    }
    return false;
}

// LD_PRELOAD splits at colons and spaces: a path with either cannot go in.
bool preloadable(const std::string& path)
{
    return !path.empty() && path.find_first_of(": ") == std::string::npos;
}

// Both flags start false and are only ever turned on.
struct PreloadChoice {
    bool reserved = false; // the variable is ours to set
    bool software_rasteriser = false;
};

PreloadChoice& preload_choice()
{
    static PreloadChoice choice;
    return choice;
}

// Debian 12's engine links the flite speech synthesiser, and one of its
// voices binds some 31,000 of its own symbols from 57th place in the
// engine's list: more than half of the lookups of a web process's start.
constexpr std::string_view self_binding_voice = "libflite_cmu_time_awb.so";

std::string web_process_preload()
{
    std::string libraries;
    // Drops an empty result of a search as well as a path that cannot be listed, so the calls
    // below need no test of their own.
    const auto add = [&libraries](const std::string& path) {
        if (!preloadable(path))
            return;
        if (!libraries.empty())
            libraries += ':';
        libraries += path;
    };
    add(loaded_library(self_binding_voice));
    if (preload_choice().software_rasteriser)
        add(rasteriser_compiler_library());
    return libraries;
}

} // namespace

std::string loaded_library(std::string_view file_name_start)
{
    // The callback is a plain C function and cannot capture, so the wanted name and the result
    // travel through its void pointer.
    struct Search {
        std::string_view wanted;
        std::string found;
    } search{file_name_start, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            auto& search = *static_cast<Search*>(out);
            const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
            const auto slash = path.rfind('/');
            // Only the file name is compared, by its start: "libfoo.so" matches
            // "/usr/lib/libfoo.so.1". An entry without a slash, such as the main program's empty
            // name, is passed over.
            if (slash == std::string_view::npos || !path.substr(slash + 1).starts_with(search.wanted))
                return 0;
            // Copied, as the name belongs to the loader. Returning 1 ends the walk, so the first
            // match in the loader's order wins.
            search.found = std::string(path);
            return 1;
        },
        &search);
    return search.found;
}

// Reads the ELF header, the program headers, the dynamic entries and the name table in turn, each
// locating the next. A failure at any step gives an empty list, never a partial one, so callers
// cannot tell it from a file that needs nothing.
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
    // The first dynamic segment is the one used. Without one, no entries are read and the result
    // is empty.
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

    // DT_NEEDED entries hold offsets into a name table that a later entry may locate, so they are
    // gathered first and turned into names afterwards.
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
        // In a table of 11 bytes, a NUL, "libc.so.6" and a NUL, offset 1 gives "libc.so.6" and
        // offset 11 is refused. A name without its closing NUL is refused too.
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
    // Mesa's libraries lie beside the engine's.
    const std::string engine = loaded_library("libwebkit2gtk-4.1.so");
    if (engine.empty())
        return {};
    const std::string folder = engine.substr(0, engine.rfind('/'));
    const auto in_folder = [&folder](const std::string& name) { return folder + '/' + name; };
    // A name, not a path: only what lies in this folder.
    const auto usable = [](const std::string& name) { return name.find('/') == std::string::npos; };
    // Mesa links LLVM from its driver (Debian 12: dri/swrast_dri.so) or from
    // the gallium library beside its EGL (Debian 13: libgallium-*.so).
    for (const char* start : {"dri/swrast_dri.so", "libEGL_mesa.so.0"}) {
        // A file that does not exist gives an empty list, so the search moves on to the next
        // candidate.
        for (const std::string& name : needed_libraries(in_folder(start))) {
            if (!usable(name))
                continue;
            // LLVM may be one step away or two: a needed name stands for itself, but a gallium
            // library is replaced by the list of what it needs in turn.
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
    // A second call stops here too, and leaves the reservation of the first in place.
    if (g_getenv("LD_PRELOAD"))
        return;
    g_setenv("LD_PRELOAD", "", TRUE);
    preload_choice().reserved = true;
}

void web_processes_use_software_rasteriser()
{
    preload_choice().software_rasteriser = true;
}

WebProcessLaunch::WebProcessLaunch()
{
    if (!preload_choice().reserved)
        return;
    const std::string libraries = web_process_preload();
    if (libraries.empty())
        return;
    g_setenv("LD_PRELOAD", libraries.c_str(), TRUE);
    // Stays false on the early returns, so the destructor touches the variable only if this object
    // wrote it.
    set_ = true;
}

WebProcessLaunch::~WebProcessLaunch()
{
    if (set_)
        g_setenv("LD_PRELOAD", "", TRUE);
}

} // namespace koriv::host
