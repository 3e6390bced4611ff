// The forge interface: what every command that talks to GitHub or GitLab sees.
//
// A ForgeClient serves one repository on one forge and owns its HTTP client and token. Forge
// detection creates the clients; the stack commands call them. A ChangeRequest is one change
// request as the forge returned it: a read-only snapshot owned by whoever received it.
//
// Every fallible operation throws a ForgeError (or one of the clients' subclasses). The batch
// read, get_change_requests(), never throws for a single entry: it returns one result per record.
//
// Threading: operations take the client by const reference and keep no per-call state in it, so
// one client may serve several threads at once (the stack commands post their stack comments
// concurrently and apply the results in list order). ChangeRequest values may move between
// threads.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/error.h"
#include "vanto/forge/forge_meta.h"

namespace vanto {

enum class ChangeRequestState : std::uint8_t { Draft = 0, Open = 1, Closed = 2, Merged = 3 };

// "Draft", "Open", "Closed" or "Merged".
std::string_view change_request_state_text(ChangeRequestState state);

// Whether the change request is still in play: a draft or open, not closed or merged.
inline bool is_active(ChangeRequestState state) {
  return state == ChangeRequestState::Draft || state == ChangeRequestState::Open;
}

struct NewChangeRequest {
  std::string_view source_branch;
  std::string_view target_branch;
  std::string_view title;
  std::optional<std::string_view> body;
  // "owner/name" (on GitLab "group/.../name") of the project that holds the source branch, when
  // it is not the forge's own project (a fork).
  std::optional<std::string_view> head_repo;
  bool draft = false;
};

// The error of every forge operation: a message and an optional cause chain.
//
// Two kinds of error are answers about one record rather than failures of the forge: the forge
// does not have what the record names (is_not_found), and the record belongs to another forge
// (is_wrong_forge). Every other error says the forge could not be asked or its answer not read.
//
// A third kind says the forge contradicts a record: asked for the record's change request, it
// answered with another one (another branch's, another repository's, one made anew under the same
// number). Nothing may be written to that change request on the record's word.
class ForgeError : public qv::Error {
 public:
  using Error::Error;
  // A plain message error that also says the forge does not have what was addressed (HTTP 404):
  // a stack comment someone deleted, for instance.
  static ForgeError not_found(std::string message, std::exception_ptr cause = nullptr);
  // A plain message error saying what the forge answered in a record's place.
  static ForgeError contradiction(std::string message);

  bool is_not_found() const { return not_found_; }
  bool is_wrong_forge() const { return wrong_forge_; }
  bool is_contradiction() const { return contradiction_; }
  // Whether the error is an answer about one record (not found, another forge's, contradicted).
  bool is_about_record() const { return not_found_ || wrong_forge_ || contradiction_; }

 protected:
  void mark_not_found() { not_found_ = true; }
  void mark_wrong_forge() { wrong_forge_ = true; }
  void mark_contradiction() { contradiction_ = true; }

 private:
  bool not_found_ = false;
  bool wrong_forge_ = false;
  bool contradiction_ = false;
};

// Whether `error` holds a ForgeError that says the forge contradicts a record.
bool is_contradiction(const std::exception_ptr& error);

// How a contradiction starts, followed by ": ", the answer's qualified reference and what differs.
inline constexpr std::string_view kAnsweredWithAnother =
    "the forge answered with another change request";

class ChangeRequest {
 public:
  virtual ~ChangeRequest() = default;

  // The record to store for this change request.
  virtual ForgeMeta to_forge_meta() const = 0;
  // What users see: "42" for a pull request, "!7" for a merge request.
  virtual std::string id() const = 0;
  virtual ChangeRequestState state() const = 0;
  virtual const std::string& url() const = 0;
  // Host and repository together with the number.
  virtual std::string qualified_ref() const = 0;
  virtual const std::string& title() const = 0;
  virtual const std::optional<std::string>& body() const = 0;
  // Whether the forge names no repository or project for the source branch: the fork that held it
  // was deleted. The record of such a change request keeps the fork it names.
  virtual bool source_deleted() const { return false; }
};

// The text of a contradiction: "{answered}: {the answer's qualified reference}{differs}", such as
// "the forge answered with another change request: acme/other#1, from branch x".
std::string contradiction_text(std::string_view answered, const ChangeRequest& answer,
                               std::string_view differs = {});

// One entry of get_change_requests(): a change request or the ForgeError of that record.
class ChangeRequestResult {
 public:
  explicit ChangeRequestResult(std::unique_ptr<ChangeRequest> value);
  // `error` must hold a ForgeError (of any subclass).
  explicit ChangeRequestResult(std::exception_ptr error);
  // A plain message error.
  static ChangeRequestResult failure(std::string message);

  bool ok() const { return value_ != nullptr; }
  const ChangeRequest& value() const;
  std::unique_ptr<ChangeRequest> take_value();
  const ForgeError& error() const;
  const std::exception_ptr& error_ptr() const { return error_; }

 private:
  std::unique_ptr<ChangeRequest> value_;
  std::exception_ptr error_;
  const ForgeError* error_ref_ = nullptr;
};

using ChangeRequestList = std::vector<std::unique_ptr<ChangeRequest>>;

class ForgeClient {
 public:
  virtual ~ForgeClient() = default;

  // "owner/name" as the forge names the repository.
  virtual std::string project_slug() const = 0;

  // Throws ForgeError::contradiction() when the forge answers with a change request that is not
  // of its own project, from the request's branch of its head project.
  virtual std::unique_ptr<ChangeRequest> create_change_request(
      const NewChangeRequest& request) const = 0;

  // A change request of another project than the client's, or of none, throws
  // ForgeError::contradiction(); whether it is the record's is the caller's to compare
  // (change_request_matches_record()).
  virtual std::unique_ptr<ChangeRequest> get_change_request(const ForgeMeta& meta) const = 0;

  // Exactly one result per record, in record order. An entry's error is an answer about its
  // record (ForgeError::is_about_record()) or a failure to read that one change request; a
  // failure of the forge itself (it could not be reached, refused the request, answered with an
  // error status or with what does not read) throws a ForgeError instead, once for all records.
  // The default asks get_change_request() for each record in turn and throws the first error
  // that is not about its record.
  virtual std::vector<ChangeRequestResult> get_change_requests(
      std::span<const ForgeMeta* const> metas) const;

  // The change requests that match every filter given. With a source branch, only those whose
  // branch is in `head_repo`, or in the forge's own project when it is absent, and never one
  // whose source project is gone (a deleted fork). An answer that holds another project's change
  // request, or one from another branch, throws ForgeError::contradiction(): nothing it lists is
  // then to be adopted.
  virtual ChangeRequestList find_change_requests(
      std::optional<std::string_view> source_branch, std::optional<std::string_view> target_branch,
      std::optional<std::string_view> head_repo) const = 0;

  // An absent title or body is left unchanged.
  virtual std::unique_ptr<ChangeRequest> update_change_request(
      const ForgeMeta& meta, std::optional<std::string_view> title,
      std::optional<std::string_view> body) const = 0;

  virtual std::unique_ptr<ChangeRequest> update_base(const ForgeMeta& meta,
                                                     std::string_view target_branch) const = 0;

  virtual std::unique_ptr<ChangeRequest> close_change_request(const ForgeMeta& meta) const = 0;

  // Creates the stack comment when the record has no comment id, else replaces that comment's
  // text. Returns the comment id. When the forge answers an edit with "not found", the comment is
  // read back: only when that confirms it is gone is the error is_not_found() (the caller may
  // then post anew); when it is still there the edit is tried once more.
  virtual std::uint64_t upsert_comment(const ForgeMeta& meta, std::string_view text) const = 0;

  // The id of the first comment on the record's change request whose text contains `marker`, or
  // nullopt when none does. Finds a stack comment posted by a run that never learnt its id. The
  // default finds none.
  virtual std::optional<std::uint64_t> find_comment(const ForgeMeta& meta,
                                                    std::string_view marker) const;

  // The default is find_change_requests(source_branch, nullopt, head_repo).
  virtual ChangeRequestList find_change_requests_for_branch(
      std::string_view source_branch, std::optional<std::string_view> head_repo) const;
};

// The edit of a stack comment a record names, as upsert_comment() makes it on every forge. `edit`
// replaces the comment's text and throws a ForgeError, is_not_found() when the forge answers "not
// found". A forge may give that answer about a comment it still has, and a caller told the
// comment is gone posts a new one: two stack comments, one of them stale. So the comment is read
// back first: `read_back` throws a ForgeError, is_not_found() when the comment is gone (that is
// then the answer); a comment that reads back is edited once more, and a failure of that edit is
// "{what} exists but could not be edited". Returns `comment_id`.
std::uint64_t edit_comment_unless_gone(std::uint64_t comment_id, std::string_view what,
                                       const std::function<void()>& edit,
                                       const std::function<void()>& read_back);

}  // namespace vanto
