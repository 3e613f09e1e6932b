#include "host/web_context.hpp"

#include <sys/stat.h>

#include <string>

#include "host/host.hpp"
#include "host/local_content.hpp"
#include "host/renderer.hpp"

namespace koriv::host {
namespace {

// A folder of ours under a base folder of the desktop; nobody else may read
// the session cookies and the stored pages it will hold.
std::string own_folder(const char* base, const std::string& identifier)
{
    GCharPtr path(g_build_filename(base, identifier.c_str(), nullptr));
    if (g_mkdir_with_parents(path.get(), 0700) != 0)
        fatal(std::string("cannot create the folder ") + path.get() + ": " + g_strerror(errno));
    return path.get();
}

// The folder of the host's web-process extension, found from where the
// program itself is: beside it in the build tree, and under the library
// folder of its prefix once installed (the package, or the package unpacked
// anywhere). None found leaves the page interface with the relay alone.
std::string web_extensions_directory()
{
    GCharPtr program(g_file_read_link("/proc/self/exe", nullptr));
    if (!program)
        return {};
    GCharPtr bin(g_path_get_dirname(program.get()));
    for (const char* relative : {KORIV_WEB_EXTENSIONS_BESIDE, KORIV_WEB_EXTENSIONS_FROM_BINDIR}) {
        GCharPtr folder(g_build_filename(bin.get(), relative, nullptr));
        if (g_file_test(folder.get(), G_FILE_TEST_IS_DIR))
            return folder.get();
    }
    return {};
}

} // namespace

GObjectPtr<WebKitWebContext> create_web_context(const Context& context)
{
    // The engine settles its renderer when the first context is made.
    choose_renderer();
    const std::string& identifier = context.identity.identifier;
    const std::string data = own_folder(g_get_user_data_dir(), identifier);
    const std::string cache = own_folder(g_get_user_cache_dir(), identifier);

    GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    GObjectPtr<WebKitWebContext> web_context(
        webkit_web_context_new_with_website_data_manager(data_manager.get()));

    if (const std::string extensions = web_extensions_directory(); !extensions.empty())
        webkit_web_context_set_web_extensions_directory(web_context.get(), extensions.c_str());

    // Without a file the engine keeps cookies in memory only, and a login
    // would not outlive the run.
    GCharPtr cookies(g_build_filename(data.c_str(), "cookies.sqlite", nullptr));
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(web_context.get()),
                                                 cookies.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    register_local_content(web_context.get(), context.assets);
    return web_context;
}

} // namespace koriv::host
