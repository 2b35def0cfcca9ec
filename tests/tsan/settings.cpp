// The thread sanitizer's settings, built into every program and test of the thread
// sanitizer's build (make tsan, -DVAPI_TSAN=ON). Reports go to files, one a process, which
// the run's last test (tsan_reports) shows and fails on: a program whose exit code no test
// reads (a peer, a flood stopped with SIGTERM) cannot hide one. The suppressions are for
// races inside the MIDI systems' own libraries (suppressions.txt says each one's reason).
// TSAN_OPTIONS in the environment overrides any of these (the ALSA guest writes its
// reports to its shared folder, as the build tree is read-only there).
extern "C" const char* __tsan_default_options();
extern "C" const char* __tsan_default_options() {
    return "log_path=" VAPI_TSAN_REPORTS "/report:suppressions=" VAPI_TSAN_SUPPRESSIONS ":second_deadlock_stack=1";
}
