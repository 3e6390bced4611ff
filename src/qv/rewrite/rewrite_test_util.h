// Reading what the rewrite operations produced, for their tests: whole trees as git lists them,
// and single paths of possibly conflicted merged trees through the store.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/file_util.h"
#include "qv/core/repo_path.h"
#include "qv/merge/merged_tree_ops.h"
#include "qv/store/merged_tree.h"
#include "qv/store/store.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"

namespace qv::testing {

inline std::string read_all(ByteReader& reader) {
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = reader.read(buf)) > 0;) out.append(buf, n);
  return out;
}

// Git sees what the workspace's store wrote once the store has written it out.
inline std::string git_of(const TestWorkspace& ws, std::vector<std::string> args) {
  finish_store_writes(*ws.store());
  args.insert(args.begin(), "--git-dir=" + ws.git_dir().string());
  return run_git(ws.git_dir(), args);
}

// Path -> content of every file of a Git tree, read by git itself.
inline std::map<std::string, std::string> git_tree_files(const TestWorkspace& ws,
                                                         const std::string& tree_hex) {
  std::map<std::string, std::string> files;
  std::istringstream listing(git_of(ws, {"ls-tree", "-r", tree_hex}));
  for (std::string line; std::getline(listing, line);) {
    const std::size_t tab = line.find('\t');
    const std::string object =
        line.substr(line.rfind(' ', tab) + 1, tab - line.rfind(' ', tab) - 1);
    files[line.substr(tab + 1)] = git_of(ws, {"cat-file", "-p", object});
  }
  return files;
}

inline std::map<std::string, std::string> git_tree_files(const TestWorkspace& ws,
                                                         const MergedTree& tree) {
  EXPECT_TRUE(tree.tree_ids().is_resolved());
  return git_tree_files(ws, tree.tree_ids().first_term().hex());
}

// The value at `path`: "-" when absent, the content of a file, or the terms of a conflict as
// "add0 | -remove0 | add1 ..." with "-" for absent terms.
inline std::string describe_path(const MergedTree& tree, std::string_view path) {
  const RepoPath at = repo_path_from_internal_string(std::string(path));
  const TreeValueMerge value = merged_tree_path_value(tree, at);
  auto term_text = [&](const std::optional<TreeValue>& term) -> std::string {
    if (!term) return "-";
    const TreeValue::File* file = term->as_file();
    if (!file) return "?";
    return read_all(*tree.store()->read_file(at, file->id));
  };
  if (const auto* one = value.as_resolved()) return term_text(*one);
  std::string out;
  for (std::size_t i = 0; i < value.num_terms(); ++i) {
    if (i > 0) out += i % 2 == 1 ? " | -" : " | ";
    out += term_text(value.terms()[i]);
  }
  return out;
}

}  // namespace qv::testing
