#include "platform/gtk/engine/GtkEngine.h"

#include "Config.h"
#include "base/UserFolders.h"
#include "platform/gtk/glib/GObjectPtr.h"
#include "platform/Languages.h"
#include "platform/gtk/engine/GtkNavigationClearances.h"
#include "platform/gtk/engine/ScriptChannelHost.h"
#include "platform/gtk/protocol/NavigationProtocol.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace GtkEngine {
namespace {

std::vector<std::string>& declaredChannels()
{
    static std::vector<std::string> names;
    return names;
}

bool& contextMade()
{
    static bool made = false;
    return made;
}

// The engine's folder inside one of the user's base folders; without a usable $HOME, under the home folder the
// user database names.
std::filesystem::path engineFolder(std::filesystem::path base, const char* underHome)
{
    if (base.empty())
        base = std::filesystem::path(g_get_home_dir()) / underHome;
    return base / "pelmir" / "web";
}

void setLanguages(WebKitWebContext* context, const std::vector<std::string>& names)
{
    std::vector<const char*> list;
    for (auto& name : names)
        list.push_back(name.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, list.data());
}

// Text fields are checked in the user's languages. The engine keeps only the languages it found a dictionary
// for (and reads back just those), so a user whose languages have none is checked in English rather than not
// at all.
void enableSpellChecking(WebKitWebContext* context)
{
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    if (auto names = Languages::dictionaryNames(Languages::preferred()); !names.empty())
        setLanguages(context, names);
    auto* loaded = webkit_web_context_get_spell_checking_languages(context);
    if (!loaded || !*loaded)
        setLanguages(context, {"en_US"});
}

#if PELMIR_TESTING
// Test-only: reach the local test workspace through its proxy and trust its certificate for the test hosts only.
void applyTestSettings(WebKitNetworkSession* session)
{
    if (auto* proxy = std::getenv("https_proxy"); proxy && *proxy) {
        GOwned<WebKitNetworkProxySettings, webkit_network_proxy_settings_free> settings(
            webkit_network_proxy_settings_new(proxy, nullptr));
        webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings.get());
    }
    auto* certificatePath = std::getenv("PELMIR_TEST_CERTIFICATE");
    auto* hosts = std::getenv("PELMIR_TEST_HOSTS");
    if (!certificatePath || !hosts)
        return;
    auto certificate = GObjectPtr<GTlsCertificate>::adopt(g_tls_certificate_new_from_file(certificatePath, nullptr));
    if (!certificate)
        return;
    std::istringstream list(hosts);
    for (std::string host; list >> host;)
        webkit_network_session_allow_tls_certificate_for_host(session, certificate.get(), host.c_str());
}

// Test-only, for the benchmarks to weigh engine settings side by side: PELMIR_BENCH_WEB_MEMORY_LIMIT (MiB, or
// "engine" for the engine's own settings), _CONSERVATIVE and _STRICT (fractions of it) and _POLL (seconds) change
// the web processes' memory pressure settings; PELMIR_BENCH_CACHE_MODEL=viewer is the document viewer's cache model.
double benchNumber(const char* name)
{
    const char* text = std::getenv(name);
    return text ? std::atof(text) : 0;
}

bool benchKeepsEngineMemorySettings()
{
    const char* limit = std::getenv("PELMIR_BENCH_WEB_MEMORY_LIMIT");
    return limit && !std::strcmp(limit, "engine");
}

void setThresholds(WebKitMemoryPressureSettings* pressure, double conservative, double strict);

void applyBenchMemorySettings(WebKitMemoryPressureSettings* pressure)
{
    if (double limit = benchNumber("PELMIR_BENCH_WEB_MEMORY_LIMIT"); limit > 0)
        webkit_memory_pressure_settings_set_memory_limit(pressure, static_cast<guint>(limit));
    if (double poll = benchNumber("PELMIR_BENCH_WEB_MEMORY_POLL"); poll > 0)
        webkit_memory_pressure_settings_set_poll_interval(pressure, poll);
    double conservative = benchNumber("PELMIR_BENCH_WEB_MEMORY_CONSERVATIVE");
    double strict = benchNumber("PELMIR_BENCH_WEB_MEMORY_STRICT");
    setThresholds(pressure, conservative > 0 ? conservative : webkit_memory_pressure_settings_get_conservative_threshold(pressure),
        strict > 0 ? strict : webkit_memory_pressure_settings_get_strict_threshold(pressure));
}

void applyBenchCacheModel(WebKitWebContext* context)
{
    if (auto* model = std::getenv("PELMIR_BENCH_CACHE_MODEL"); model && !std::strcmp(model, "viewer"))
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}
#endif

// The engine's own limit is the machine's memory up to 3 GiB, and its web processes start handing memory back at
// a third of that: a page that never rests keeps what its collector has not yet taken back, and the workspace's
// web process grew by 26-27 MiB in ten minutes where chromium's renderer grew by 6. With these settings the
// process trims its caches every half minute past 40 MiB and releases what it can (the engine's critical
// release) past 80 MiB: it grew by 2-5 MiB, with the page's batch time and frame rate unchanged. A third of
// 200 MiB and half of it (the engine's own fractions) held the process near 80 MiB too but let it grow by 9-10.
constexpr guint webMemoryLimitMiB = 200;
constexpr double webConservativeThreshold = 0.2;
constexpr double webStrictThreshold = 0.4;

// The engine keeps the conservative threshold below the strict one at every step: the order follows.
void setThresholds(WebKitMemoryPressureSettings* pressure, double conservative, double strict)
{
    if (conservative < webkit_memory_pressure_settings_get_strict_threshold(pressure)) {
        webkit_memory_pressure_settings_set_conservative_threshold(pressure, conservative);
        webkit_memory_pressure_settings_set_strict_threshold(pressure, strict);
    } else {
        webkit_memory_pressure_settings_set_strict_threshold(pressure, strict);
        webkit_memory_pressure_settings_set_conservative_threshold(pressure, conservative);
    }
}

WebKitWebContext* newContext()
{
#if PELMIR_TESTING
    if (benchKeepsEngineMemorySettings()) {
        auto* created = webkit_web_context_new();
        applyBenchCacheModel(created);
        return created;
    }
#endif
    GOwned<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free> pressure(webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_memory_limit(pressure.get(), webMemoryLimitMiB);
    setThresholds(pressure.get(), webConservativeThreshold, webStrictThreshold);
#if PELMIR_TESTING
    applyBenchMemorySettings(pressure.get());
#endif
    auto* created = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure.get(), nullptr));
#if PELMIR_TESTING
    applyBenchCacheModel(created);
#endif
    return created;
}

} // namespace

void declareChannels(const std::vector<std::string>& names)
{
    if (!contextMade())
        declaredChannels() = names;
}

const std::vector<std::string>& channels() { return declaredChannels(); }

WebKitWebContext* context()
{
    static WebKitWebContext* shared = [] {
        contextMade() = true;
        auto* created = newContext();
        // The web processes check every top-level load a page starts against the loads this process allowed.
        ScriptChannels::configureContext(created, declaredChannels(),
            {{NavigationProtocol::clearanceKey, NavigationClearances::shared().file()}});
        // The dictionaries are looked up and read from the disk: once the first page's load has started, not
        // before it (the context is made for the first view, just before its load).
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer context) {
            enableSpellChecking(static_cast<WebKitWebContext*>(context));
            return G_SOURCE_REMOVE;
        }, created, nullptr);
        return created;
    }();
    return shared;
}

WebKitNetworkSession* networkSession()
{
    static WebKitNetworkSession* shared = [] {
        auto data = engineFolder(UserFolders::data(), ".local/share");
        auto cache = engineFolder(UserFolders::cache(), ".cache");
        auto* created = webkit_network_session_new(data.c_str(), cache.c_str());
#if PELMIR_TESTING
        applyTestSettings(created);
#endif
        return created;
    }();
    return shared;
}

bool machineHasGpu()
{
#if PELMIR_TESTING
    // Test-only: the benchmarks run the app as it runs where there is a GPU (GL for the windows and the pages'
    // layers), here on the software rasteriser.
    if (auto* gpu = std::getenv("PELMIR_BENCH_GPU"); gpu && !std::strcmp(gpu, "1"))
        return true;
#endif
    GDir* folder = g_dir_open("/dev/dri", 0, nullptr);
    if (!folder)
        return false;
    bool found = false;
    while (const char* name = g_dir_read_name(folder))
        found = found || g_str_has_prefix(name, "renderD");
    g_dir_close(folder);
    return found;
}

} // namespace GtkEngine
