// The GSS-API functions that libgit2's HTTP transport refers to for Kerberos ("Negotiate")
// authentication. This program never reaches a Git server through libgit2 (fetch and push run the
// git executable), so when libgit2 is linked in statically these stand in for the Kerberos
// libraries, which Debian ships only as shared libraries, instead of loading seven of them at every
// start. Every call that would authenticate fails; releasing nothing succeeds.
#include <cstdint>

namespace {

using OmUint32 = std::uint32_t;
// GSS_S_FAILURE: a routine error with no more specific code.
constexpr OmUint32 kFailure = 13u << 16;

OmUint32 fail(OmUint32* minor) {
  if (minor != nullptr) *minor = 0;
  return kFailure;
}

OmUint32 done(OmUint32* minor) {
  if (minor != nullptr) *minor = 0;
  return 0;
}

}  // namespace

extern "C" {

void* GSS_C_NT_HOSTBASED_SERVICE = nullptr;

OmUint32 gss_indicate_mechs(OmUint32* minor, void** /*mech_set*/) { return fail(minor); }

OmUint32 gss_import_name(OmUint32* minor, void* /*input_name_buffer*/, void* /*input_name_type*/,
                         void** /*output_name*/) {
  return fail(minor);
}

OmUint32 gss_init_sec_context(OmUint32* minor, void* /*initiator_cred*/, void** /*context*/,
                              void* /*target_name*/, void* /*mech_type*/, OmUint32 /*req_flags*/,
                              OmUint32 /*time_req*/, void* /*input_chan_bindings*/,
                              void* /*input_token*/, void** /*actual_mech_type*/,
                              void* /*output_token*/, OmUint32* /*ret_flags*/,
                              OmUint32* /*time_rec*/) {
  return fail(minor);
}

OmUint32 gss_display_status(OmUint32* minor, OmUint32 /*status_value*/, int /*status_type*/,
                            void* /*mech_type*/, OmUint32* message_context,
                            void* /*status_string*/) {
  if (message_context != nullptr) *message_context = 0;
  return fail(minor);
}

OmUint32 gss_delete_sec_context(OmUint32* minor, void** /*context*/, void* /*output_token*/) {
  return done(minor);
}

OmUint32 gss_release_buffer(OmUint32* minor, void* /*buffer*/) { return done(minor); }

OmUint32 gss_release_name(OmUint32* minor, void** /*name*/) { return done(minor); }

OmUint32 gss_release_oid_set(OmUint32* minor, void** /*set*/) { return done(minor); }

}  // extern "C"
