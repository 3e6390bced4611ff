#include "vanto/forge/curl_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <string>

#include "qv/core/error.h"

namespace vanto {

namespace {

// The library's ABI name: the one the development package links against.
constexpr const char* kSoname = "libcurl.so.4";

std::string last_dl_error() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

template <class F>
void bind(void* handle, const char* name, F& function) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    throw qv::Error(fmt::format("cannot find {} in {}: {}", name, kSoname, last_dl_error()));
  }
  function = reinterpret_cast<F>(symbol);
}

CurlLibrary load() {
  // Kept loaded for the life of the process: handles and their callbacks may outlive any scope.
  void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
    throw qv::Error(fmt::format("cannot load {}: {}", kSoname, last_dl_error()));
  CurlLibrary lib{};
  bind(handle, "curl_global_init", lib.global_init);
  bind(handle, "curl_easy_init", lib.easy_init);
  bind(handle, "curl_easy_cleanup", lib.easy_cleanup);
  bind(handle, "curl_easy_reset", lib.easy_reset);
  bind(handle, "curl_easy_setopt", lib.easy_setopt);
  bind(handle, "curl_easy_perform", lib.easy_perform);
  bind(handle, "curl_easy_getinfo", lib.easy_getinfo);
  bind(handle, "curl_easy_strerror", lib.easy_strerror);
  bind(handle, "curl_slist_append", lib.slist_append);
  bind(handle, "curl_slist_free_all", lib.slist_free_all);
  bind(handle, "curl_url", lib.url);
  bind(handle, "curl_url_cleanup", lib.url_cleanup);
  bind(handle, "curl_url_get", lib.url_get);
  bind(handle, "curl_url_set", lib.url_set);
  bind(handle, "curl_url_strerror", lib.url_strerror);
  bind(handle, "curl_free", lib.free);
  const CURLcode rc = lib.global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) {
    throw qv::Error(fmt::format("cannot set up {}: {}", kSoname, lib.easy_strerror(rc)));
  }
  return lib;
}

}  // namespace

const CurlLibrary& curl_library() {
  // A static's initialisation runs once across threads, and again on the next call if it threw;
  // after it, a call is a plain read rather than a lock taken for each libcurl function used.
  static const CurlLibrary loaded = load();
  return loaded;
}

}  // namespace vanto
