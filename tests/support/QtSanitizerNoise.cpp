// Qt is not built with ThreadSanitizer, so the synchronisation inside it is invisible to the
// sanitizer: the test library's watchdog thread looks racy when it is torn down at exit.
// Only calls made by the Qt libraries themselves are silenced; code of ours is still checked.
// Linked into every test of a ThreadSanitizer build (cmake/GranoluxTargets.cmake).
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GRANOLUX_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(GRANOLUX_TSAN)
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Test.so.6\n"
           "race:QWaitCondition::~QWaitCondition\n";
}
#endif
