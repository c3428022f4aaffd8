// The whole run of one process, above every other module.
#ifndef TIPWELL_ENTRY_H_
#define TIPWELL_ENTRY_H_

namespace tipwell {

// The whole run: walk, read manifests, scan READMEs, then the command that
// the first argument chooses. Returns the exit status; the only place that
// writes "Error: …".
int run(int argc, char** argv);

}  // namespace tipwell

#endif  // TIPWELL_ENTRY_H_
