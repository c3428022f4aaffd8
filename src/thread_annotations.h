// Clang's thread-safety annotations: which lock guards a member, which
// functions need it held. Checked with -Wthread-safety under clang; empty
// under other compilers.
#ifndef TIPWELL_THREAD_ANNOTATIONS_H_
#define TIPWELL_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define TIPWELL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TIPWELL_THREAD_ANNOTATION(x)
#endif

#define TIPWELL_CAPABILITY(x) TIPWELL_THREAD_ANNOTATION(capability(x))
#define TIPWELL_SCOPED_CAPABILITY TIPWELL_THREAD_ANNOTATION(scoped_lockable)
#define TIPWELL_GUARDED_BY(x) TIPWELL_THREAD_ANNOTATION(guarded_by(x))
#define TIPWELL_REQUIRES(...) TIPWELL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TIPWELL_ACQUIRE(...) TIPWELL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TIPWELL_RELEASE(...) TIPWELL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TIPWELL_EXCLUDES(...) TIPWELL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

#endif  // TIPWELL_THREAD_ANNOTATIONS_H_
