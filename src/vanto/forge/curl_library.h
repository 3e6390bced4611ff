// libcurl, loaded when a forge request or a URL first needs it: the commands that never reach a
// forge start without the library and the two dozen libraries it depends on.
#pragma once

#include <curl/curl.h>

namespace vanto {

// The functions of libcurl this program calls, named without their "curl_" prefix.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

// Loads libcurl once per process (any thread) and runs its global set-up. Throws qv::Error naming
// what could not be loaded; a later call tries again.
const CurlLibrary& curl_library();

}  // namespace vanto
