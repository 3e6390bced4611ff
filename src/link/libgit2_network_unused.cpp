// Stand-ins for the parts of libgit2's network transports that would otherwise cost every start of
// a statically linked program. This program never reaches a Git server through libgit2 (fetch and
// push run the git executable), so:
// - its TLS stream is replaced: the library's own one parses the system's whole CA bundle while
//   libgit2 initialises, some fifty million instructions before the first command line is read;
// - the GSS-API (Kerberos "Negotiate" authentication) that its HTTP transport refers to is
//   replaced: Debian ships those libraries only as shared ones, seven of them.
// Every call that would open a TLS connection or authenticate fails; releasing nothing succeeds.
// The linker takes these definitions before it looks into libgit2's archive, so the replaced
// object files are never linked in.
#include <git2/errors.h>

#include <cstdint>

namespace {

constexpr const char* kNoTls = "TLS connections through libgit2 are not available in this program";

using OmUint32 = std::uint32_t;
// GSS_S_FAILURE: a routine error with no more specific code.
constexpr OmUint32 kGssFailure = 13u << 16;

OmUint32 gss_result(OmUint32* minor, OmUint32 major) {
  if (minor != nullptr) *minor = 0;
  return major;
}

int no_tls() {
  git_error_set_str(GIT_ERROR_SSL, kNoTls);
  return -1;
}

}  // namespace

extern "C" {

// streams/mbedtls.c
int git_mbedtls_stream_global_init() { return 0; }
int git_mbedtls_stream_new(void** /*out*/, const char* /*host*/, const char* /*port*/) {
  return no_tls();
}
int git_mbedtls_stream_wrap(void** /*out*/, void* /*in*/, const char* /*host*/) { return no_tls(); }
int git_mbedtls__set_cert_location(const char* /*file*/, const char* /*path*/) { return no_tls(); }

// GSS-API
void* GSS_C_NT_HOSTBASED_SERVICE = nullptr;

OmUint32 gss_indicate_mechs(OmUint32* minor, void** /*mech_set*/) {
  return gss_result(minor, kGssFailure);
}

OmUint32 gss_import_name(OmUint32* minor, void* /*input_name_buffer*/, void* /*input_name_type*/,
                         void** /*output_name*/) {
  return gss_result(minor, kGssFailure);
}

OmUint32 gss_init_sec_context(OmUint32* minor, void* /*initiator_cred*/, void** /*context*/,
                              void* /*target_name*/, void* /*mech_type*/, OmUint32 /*req_flags*/,
                              OmUint32 /*time_req*/, void* /*input_chan_bindings*/,
                              void* /*input_token*/, void** /*actual_mech_type*/,
                              void* /*output_token*/, OmUint32* /*ret_flags*/,
                              OmUint32* /*time_rec*/) {
  return gss_result(minor, kGssFailure);
}

OmUint32 gss_display_status(OmUint32* minor, OmUint32 /*status_value*/, int /*status_type*/,
                            void* /*mech_type*/, OmUint32* message_context,
                            void* /*status_string*/) {
  if (message_context != nullptr) *message_context = 0;
  return gss_result(minor, kGssFailure);
}

OmUint32 gss_delete_sec_context(OmUint32* minor, void** /*context*/, void* /*output_token*/) {
  return gss_result(minor, 0);
}

OmUint32 gss_release_buffer(OmUint32* minor, void* /*buffer*/) { return gss_result(minor, 0); }

OmUint32 gss_release_name(OmUint32* minor, void** /*name*/) { return gss_result(minor, 0); }

OmUint32 gss_release_oid_set(OmUint32* minor, void** /*set*/) { return gss_result(minor, 0); }

}  // extern "C"
