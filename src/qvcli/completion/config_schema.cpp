/*
 * Carries the schema as one string literal and hands it out unparsed. Completion walks its
 * "properties" for key names, shows each "description" as help, and takes values from "enum" or
 * from the type boolean; "additionalProperties", "items" and "minimum" matter to a validator
 * alone. An entry whose "type" is a list, such as ui.pager, is completed as a leaf even though it
 * has "properties". A key defined through "$ref" needs its own description beside the reference,
 * because the key walk does not follow references.
 */
#include "qvcli/completion/config_schema.h"

namespace qv::cli {

namespace {

// JSON Schema (draft 4). Free-form tables (aliases, colours, tools, remotes, ...) have no
// "properties": their keys are the user's, so completion offers the table alone.
constexpr std::string_view kConfigSchema = R"json(
{
  "$schema": "http://json-schema.org/draft-04/schema#",
  "title": "Quarvel configuration",
  "description": "The keys of the Quarvel configuration files, with their types, allowed values and meanings.",
  "type": "object",
  "definitions": {
    "conflict-marker-style": {
      "type": "string",
      "description": "How conflicts are written into files: \"diff\" shows the changes from the base to one side, \"diff-experimental\" the changes from the base to each side, \"snapshot\" every side and the base in full, \"git\" the markers Git writes",
      "enum": [
        "diff",
        "diff-experimental",
        "snapshot",
        "git"
      ]
    },
    "string-list": {
      "type": "array",
      "items": {
        "type": "string"
      }
    }
  },
  "properties": {
    "aliases": {
      "type": "object",
      "description": "Command aliases: each key names a new subcommand, its value the words it stands for",
      "additionalProperties": {
        "type": [
          "array",
          "string"
        ],
        "items": {
          "type": "string"
        }
      }
    },
    "colors": {
      "type": "object",
      "description": "Styles of the output labels: a colour name, or a table of fg, bg, bold, dim, italic, underline and reverse",
      "additionalProperties": {
        "type": [
          "string",
          "object"
        ]
      }
    },
    "debug": {
      "type": "object",
      "description": "Settings for tests and reproducible runs",
      "properties": {
        "commit-timestamp": {
          "type": [
            "string",
            "object"
          ],
          "description": "Time recorded as the author and committer time of new commits, instead of now (RFC 3339)"
        },
        "operation-timestamp": {
          "type": [
            "string",
            "object"
          ],
          "description": "Time recorded as the start and end time of new operations, instead of now (RFC 3339)"
        },
        "randomness-seed": {
          "type": "integer",
          "description": "Seed of the generator of new change ids, instead of operating-system randomness",
          "minimum": 0
        }
      }
    },
    "diff": {
      "type": "object",
      "description": "Settings of the built-in diff formats",
      "properties": {
        "color-words": {
          "type": "object",
          "description": "The color-words diff format",
          "properties": {
            "conflict": {
              "type": "string",
              "description": "How a conflicted file is shown: its materialized conflict markers, or each side as a pair",
              "enum": [
                "materialize",
                "pair"
              ]
            },
            "context": {
              "type": "integer",
              "description": "Lines of context shown around each change",
              "minimum": 0
            },
            "max-inline-alternation": {
              "type": "integer",
              "description": "Most alternations of removed and added words shown inline on one line; a line with more is shown removed and then added"
            }
          }
        },
        "git": {
          "type": "object",
          "description": "The Git diff format",
          "properties": {
            "context": {
              "type": "integer",
              "description": "Lines of context shown around each change",
              "minimum": 0
            }
          }
        }
      }
    },
    "experimental": {
      "type": "object",
      "description": "Experimental features",
      "properties": {
        "record-predecessors-in-commit": {
          "type": "boolean",
          "description": "Whether new commits record the commits they were rewritten from"
        }
      }
    },
    "experimental-advance-branches": {
      "type": "object",
      "description": "Bookmarks that advance to new commits made on top of them",
      "properties": {
        "disabled-branches": {
          "type": "array",
          "description": "String patterns of the bookmarks that never advance",
          "items": {
            "type": "string"
          }
        },
        "enabled-branches": {
          "type": "array",
          "description": "String patterns of the bookmarks that advance",
          "items": {
            "type": "string"
          }
        }
      }
    },
    "fsmonitor": {
      "type": "object",
      "description": "File-system monitor used by working-copy snapshots",
      "properties": {
        "backend": {
          "type": "string",
          "description": "The monitor: \"none\" walks the whole working copy, \"watchman\" asks Watchman which files changed",
          "enum": [
            "none",
            "watchman"
          ]
        },
        "watchman": {
          "type": "object",
          "description": "Watchman settings",
          "properties": {
            "register-snapshot-trigger": {
              "type": "boolean",
              "description": "Whether Watchman snapshots the working copy in the background whenever files change"
            }
          }
        }
      }
    },
    "fix": {
      "type": "object",
      "description": "The fix command",
      "properties": {
        "tools": {
          "type": "object",
          "description": "Formatters that fix runs: each key names a tool, its table the command and the file patterns it applies to",
          "additionalProperties": {
            "type": "object"
          }
        }
      }
    },
    "gerrit": {
      "type": "object",
      "description": "Sending changes for review to Gerrit",
      "properties": {
        "default-remote": {
          "type": "string",
          "description": "The Gerrit remote to push to when none is given"
        },
        "default-remote-branch": {
          "type": "string",
          "description": "The branch on the remote where changes are intended to land when none is given"
        }
      }
    },
    "git": {
      "type": "object",
      "description": "Settings of the Git backend and its remotes",
      "properties": {
        "abandon-unreachable-commits": {
          "type": "boolean",
          "description": "Whether commits that are no longer reachable from Git refs after an import are abandoned"
        },
        "auto-local-bookmark": {
          "type": "boolean",
          "description": "Whether fetched remote bookmarks get a tracking local bookmark automatically"
        },
        "colocate": {
          "type": "boolean",
          "description": "Whether new repositories keep the Git directory beside the .qv directory"
        },
        "executable-path": {
          "type": "string",
          "description": "The git program run for fetching and pushing"
        },
        "fetch": {
          "type": [
            "string",
            "array"
          ],
          "items": {
            "type": "string"
          },
          "description": "The remote or remotes that fetching reads from when none is given"
        },
        "private-commits": {
          "type": "string",
          "description": "Revision set of the commits that must not be pushed"
        },
        "push": {
          "type": "string",
          "description": "The remote that pushing writes to when none is given"
        },
        "push-new-bookmarks": {
          "type": "boolean",
          "description": "Whether push creates remote bookmarks for new local bookmarks without --allow-new"
        },
        "sign-on-push": {
          "type": "boolean",
          "description": "Whether commits are signed when they are pushed"
        },
        "track-default-bookmark-on-clone": {
          "type": "boolean",
          "description": "Whether clone tracks the remote's default bookmark"
        },
        "write-change-id-header": {
          "type": "boolean",
          "description": "Whether commits written to Git carry their change id in a header"
        }
      }
    },
    "hints": {
      "type": "object",
      "description": "Hints printed after some commands",
      "properties": {
        "resolving-conflicts": {
          "type": "boolean",
          "description": "Whether to print how to resolve conflicts when a command leaves some"
        }
      }
    },
    "merge": {
      "type": "object",
      "description": "Settings of content merges",
      "properties": {
        "hunk-level": {
          "type": "string",
          "description": "Granularity of merge hunks",
          "enum": [
            "line",
            "word"
          ]
        },
        "same-change": {
          "type": "string",
          "description": "Whether the same change made on both sides is taken once (\"accept\") or left as a conflict (\"keep\")",
          "enum": [
            "keep",
            "accept"
          ]
        }
      }
    },
    "merge-tools": {
      "type": "object",
      "description": "External diff and merge tools: each key names a tool, its table how to run it (program, edit-args, diff-args, merge-args, ...)",
      "additionalProperties": {
        "type": "object"
      }
    },
    "operation": {
      "type": "object",
      "description": "What new operations record",
      "properties": {
        "hostname": {
          "type": "string",
          "description": "Host name recorded in new operations"
        },
        "username": {
          "type": "string",
          "description": "User name recorded in new operations"
        }
      }
    },
    "remotes": {
      "type": "object",
      "description": "Settings per Git remote: each key names a remote",
      "additionalProperties": {
        "type": "object",
        "properties": {
          "auto-track-bookmarks": {
            "type": "string"
          },
          "auto-track-created-bookmarks": {
            "type": "string"
          }
        }
      }
    },
    "revset-aliases": {
      "type": "object",
      "description": "Revision-set aliases: each key is a symbol or function declaration, its value the definition",
      "additionalProperties": {
        "type": "string"
      }
    },
    "revsets": {
      "type": "object",
      "description": "Revision sets used by default",
      "properties": {
        "fix": {
          "type": "string",
          "description": "Revisions fixed by fix when none are given"
        },
        "log": {
          "type": "string",
          "description": "Revisions shown by log when none are given"
        },
        "log-graph-prioritize": {
          "type": "string",
          "description": "Revisions whose branch log draws first in the graph"
        },
        "short-prefixes": {
          "type": "string",
          "description": "Revisions among which commit and change id prefixes are made unique first"
        },
        "sign": {
          "type": "string",
          "description": "Revisions signed by sign when none are given"
        },
        "simplify-parents": {
          "type": "string",
          "description": "Revisions simplified by simplify-parents when none are given"
        }
      }
    },
    "signing": {
      "type": "object",
      "description": "Signing of commits",
      "properties": {
        "backend": {
          "type": "string",
          "description": "The signing program's kind",
          "enum": [
            "none",
            "gpg",
            "gpgsm",
            "ssh"
          ]
        },
        "backends": {
          "type": "object",
          "description": "Settings of each signing backend",
          "properties": {
            "gpg": {
              "type": "object",
              "description": "GnuPG signing",
              "properties": {
                "allow-expired-keys": {
                  "type": "boolean",
                  "description": "Whether signatures of expired keys count as good"
                },
                "program": {
                  "type": "string",
                  "description": "The gpg program"
                }
              }
            },
            "gpgsm": {
              "type": "object",
              "description": "GnuPG S/MIME signing",
              "properties": {
                "allow-expired-keys": {
                  "type": "boolean",
                  "description": "Whether signatures of expired keys count as good"
                },
                "program": {
                  "type": "string",
                  "description": "The gpgsm program"
                }
              }
            },
            "ssh": {
              "type": "object",
              "description": "SSH signing",
              "properties": {
                "allowed-signers": {
                  "type": [
                    "string",
                    "array"
                  ],
                  "items": {
                    "type": "string"
                  },
                  "description": "File of the allowed signers that verification trusts"
                },
                "program": {
                  "type": "string",
                  "description": "The ssh-keygen program"
                },
                "revocation-list": {
                  "type": "string",
                  "description": "File of revoked keys that verification refuses"
                }
              }
            }
          }
        },
        "behavior": {
          "type": "string",
          "description": "Which commits are signed when they are written",
          "enum": [
            "drop",
            "keep",
            "own",
            "force"
          ]
        },
        "key": {
          "type": "string",
          "description": "The key to sign with, as the backend names it"
        }
      }
    },
    "snapshot": {
      "type": "object",
      "description": "Snapshots of the working copy",
      "properties": {
        "auto-track": {
          "type": "string",
          "description": "File set of the new files that snapshots start tracking"
        },
        "auto-update-stale": {
          "type": "boolean",
          "description": "Whether a stale working copy is updated automatically"
        },
        "max-new-file-size": {
          "type": [
            "string",
            "integer"
          ],
          "description": "Largest new file that snapshots track, in bytes or as a size such as \"1MiB\""
        }
      }
    },
    "split": {
      "type": "object",
      "description": "The split command",
      "properties": {
        "legacy-bookmark-behavior": {
          "type": "boolean",
          "description": "Whether bookmarks stay on the first commit of a split"
        }
      }
    },
    "template-aliases": {
      "type": "object",
      "description": "Template aliases: each key is a symbol or function declaration, its value the definition",
      "additionalProperties": {
        "type": "string"
      }
    },
    "templates": {
      "type": "object",
      "description": "Templates used by default",
      "properties": {
        "bookmark_list": {
          "type": "string",
          "description": "Template of each line of bookmark list"
        },
        "commit_summary": {
          "type": "string",
          "description": "Template of one-line commit summaries"
        },
        "commit_trailers": {
          "type": "string",
          "description": "Template of trailers added to new commit descriptions"
        },
        "config_list": {
          "type": "string",
          "description": "Template of each line of config list"
        },
        "draft_commit_description": {
          "type": "string",
          "description": "Template of the description shown in the editor"
        },
        "duplicate_description": {
          "type": "string",
          "description": "Template of the description of duplicated commits"
        },
        "evolog": {
          "type": "string",
          "description": "Template of evolog"
        },
        "file_annotate": {
          "type": "string",
          "description": "Template of each line of file annotate"
        },
        "file_list": {
          "type": "string",
          "description": "Template of each line of file list"
        },
        "file_show": {
          "type": "string",
          "description": "Template of the header of file show"
        },
        "git_push_bookmark": {
          "type": "string",
          "description": "Template of the names of bookmarks created by git push --change"
        },
        "log": {
          "type": "string",
          "description": "Template of log"
        },
        "log_node": {
          "type": "string",
          "description": "Template of the graph node of log"
        },
        "op_log": {
          "type": "string",
          "description": "Template of operation log"
        },
        "op_log_node": {
          "type": "string",
          "description": "Template of the graph node of operation log"
        },
        "op_show": {
          "type": "string",
          "description": "Template of operation show"
        },
        "op_summary": {
          "type": "string",
          "description": "Template of the one-line summary of an operation"
        },
        "revert_description": {
          "type": "string",
          "description": "Template of the description of revert commits"
        },
        "show": {
          "type": "string",
          "description": "Template of show"
        },
        "tag_list": {
          "type": "string",
          "description": "Template of each line of tag list"
        },
        "workspace_list": {
          "type": "string",
          "description": "Template of each line of workspace list"
        }
      },
      "additionalProperties": {
        "type": "string"
      }
    },
    "ui": {
      "type": "object",
      "description": "Settings of the terminal interface",
      "properties": {
        "bookmark-list-sort-keys": {
          "type": "array",
          "description": "Keys that bookmark list sorts by",
          "items": {
            "type": "string"
          }
        },
        "color": {
          "type": "string",
          "description": "When to colorize output",
          "enum": [
            "always",
            "never",
            "debug",
            "auto"
          ]
        },
        "conflict-marker-style": {
          "$ref": "#/definitions/conflict-marker-style",
          "description": "How conflicts are written into files"
        },
        "default-command": {
          "type": [
            "string",
            "array"
          ],
          "items": {
            "type": "string"
          },
          "description": "The command run when none is given"
        },
        "diff-formatter": {
          "type": "string",
          "description": "The default diff format: \":\" and a built-in format name, or the name of a tool"
        },
        "diff-instructions": {
          "type": "boolean",
          "description": "Whether diff editors get instructions in their directories"
        },
        "editor": {
          "type": [
            "string",
            "array",
            "object"
          ],
          "items": {
            "type": "string"
          },
          "properties": {
            "command": {
              "type": [
                "string",
                "array"
              ],
              "items": {
                "type": "string"
              }
            },
            "env": {
              "type": "object",
              "additionalProperties": {
                "type": "string"
              }
            }
          },
          "description": "The editor for descriptions and other text"
        },
        "graph": {
          "type": "object",
          "description": "The graph of log, evolog and operation log",
          "properties": {
            "style": {
              "type": "string",
              "description": "How the graph is drawn",
              "enum": [
                "ascii",
                "ascii-large",
                "curved",
                "square"
              ]
            }
          }
        },
        "log-synthetic-elided-nodes": {
          "type": "boolean",
          "description": "Whether the graph shows a node for elided revisions"
        },
        "log-word-wrap": {
          "type": "boolean",
          "description": "Whether log output is wrapped at word boundaries"
        },
        "movement": {
          "type": "object",
          "description": "The next and prev commands",
          "properties": {
            "edit": {
              "type": "boolean",
              "description": "Whether next and prev edit the target instead of creating a new commit on it"
            }
          }
        },
        "pager": {
          "type": [
            "string",
            "array",
            "object"
          ],
          "items": {
            "type": "string"
          },
          "properties": {
            "command": {
              "type": [
                "string",
                "array"
              ],
              "items": {
                "type": "string"
              }
            },
            "env": {
              "type": "object",
              "additionalProperties": {
                "type": "string"
              }
            }
          },
          "description": "The pager, or \":builtin\" for the built-in pager"
        },
        "paginate": {
          "type": "string",
          "description": "When output goes through the pager",
          "enum": [
            "never",
            "auto"
          ]
        },
        "progress-indicator": {
          "type": "boolean",
          "description": "Whether progress is shown while commands run"
        },
        "quiet": {
          "type": "boolean",
          "description": "Whether non-primary output is left out"
        },
        "revsets-use-glob-by-default": {
          "type": "boolean",
          "description": "Whether string patterns in revision sets are globs unless a kind is given"
        },
        "show-cryptographic-signatures": {
          "type": "boolean",
          "description": "Whether templates show the signatures of commits"
        },
        "streampager": {
          "type": "object",
          "description": "The built-in pager",
          "properties": {
            "interface": {
              "type": "string",
              "description": "When the built-in pager takes the whole screen",
              "enum": [
                "quit-if-one-page",
                "full-screen-clear-output",
                "quit-quickly-or-clear-output"
              ]
            },
            "show-ruler": {
              "type": "boolean",
              "description": "Whether the built-in pager shows a ruler"
            },
            "wrapping": {
              "type": "string",
              "description": "How the built-in pager wraps long lines",
              "enum": [
                "none",
                "word",
                "anywhere"
              ]
            }
          }
        },
        "tag-list-sort-keys": {
          "type": "array",
          "description": "Keys that tag list sorts by",
          "items": {
            "type": "string"
          }
        }
      }
    },
    "user": {
      "type": "object",
      "description": "The author of new commits",
      "properties": {
        "email": {
          "type": "string",
          "description": "Email address recorded in new commits"
        },
        "name": {
          "type": "string",
          "description": "Name recorded in new commits"
        }
      }
    },
    "vanto": {
      "type": "object",
      "description": "Settings of qv-vanto",
      "properties": {
        "auto-accept-changes": {
          "type": "boolean",
          "description": "Whether stack submit goes on without asking when the stack changed"
        },
        "auto-clean": {
          "type": "boolean",
          "description": "Whether closed change requests stop being tracked automatically"
        },
        "forges": {
          "type": "object",
          "description": "Forge type per custom host name: each key names a host, its table the type",
          "additionalProperties": {
            "type": "object",
            "properties": {
              "type": {
                "type": "string",
                "enum": [
                  "github",
                  "gitlab"
                ]
              }
            }
          }
        },
        "output": {
          "type": "string",
          "description": "Terminal output fidelity",
          "enum": [
            "modern",
            "classic"
          ]
        },
        "upstream-remote": {
          "type": "string",
          "description": "Upstream remote name for fork workflows"
        }
      }
    },
    "working-copy": {
      "type": "object",
      "description": "The working copy on disk",
      "properties": {
        "eol-conversion": {
          "type": "string",
          "description": "Line-ending conversion between the working copy and the store",
          "enum": [
            "none",
            "input",
            "input-output"
          ]
        },
        "exec-bit-change": {
          "type": "string",
          "description": "Whether changes of the executable bit are recorded",
          "enum": [
            "ignore",
            "respect",
            "auto"
          ]
        }
      }
    }
  }
}
)json";

}  // namespace

// The view refers to a literal with static storage, so it stays valid for the whole run. Mistakes
// in the text surface only when it is parsed, where a malformed entry stops the program. Object
// members may be written in any order since the walk sorts them, but the order within an "enum" is
// the order in which values are offered. The raw string's closing sequence, a parenthesis followed
// by json and a quote, must not occur inside the text.
std::string_view config_schema_text() { return kConfigSchema; }

}  // namespace qv::cli
