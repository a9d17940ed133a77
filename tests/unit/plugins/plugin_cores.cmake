# The plug-in cores the plug-in tests link. Normally they are part of kt_desktop
# (and url_scheme/open_url of kt_platform); when those folders are not configured
# (KT_ONLY), the cores are compiled here on their own.
include_guard(GLOBAL)

if(TARGET kt_desktop AND TARGET kt_platform)
  add_library(kt_plugin_cores_for_tests INTERFACE)
  # Boost::url: the deep-link and updater cores parse URLs with it; kt_desktop
  # should carry it itself, this keeps the tests linking until it does.
  target_link_libraries(kt_plugin_cores_for_tests INTERFACE kt_desktop kt_platform Boost::url)
else()
  pkg_check_modules(KT_PLUGINS_GIO REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0)
  set(_root ${CMAKE_SOURCE_DIR})
  add_library(kt_plugin_cores_for_tests STATIC
    ${_root}/lib/desktop/plugins/single_instance/handover.cpp
    ${_root}/lib/desktop/plugins/single_instance/instance.cpp
    ${_root}/lib/desktop/plugins/deep_link/links.cpp
    ${_root}/lib/desktop/plugins/updater/semver.cpp
    ${_root}/lib/desktop/plugins/updater/minisign.cpp
    ${_root}/lib/desktop/plugins/updater/feed.cpp
    ${_root}/lib/desktop/plugins/updater/transfer.cpp
    ${_root}/lib/desktop/plugins/updater/install.cpp
    ${_root}/lib/desktop/plugins/updater/updater.cpp
    ${_root}/lib/platform/os_error.cpp
    ${_root}/lib/platform/url_scheme.cpp
    ${_root}/lib/platform/open_url.cpp)
  target_include_directories(kt_plugin_cores_for_tests PUBLIC
    ${_root}/lib/desktop/include ${_root}/lib/platform/include)
  target_link_libraries(kt_plugin_cores_for_tests PUBLIC
    PkgConfig::KT_PLUGINS_GIO PkgConfig::SODIUM CURL::libcurl Boost::url
    nlohmann_json::nlohmann_json OpenSSL::Crypto Threads::Threads)
endif()
