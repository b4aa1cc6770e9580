// jemalloc's settings for kovrel-cloud (linked only with jemalloc, see program.cmake).
//
// Memory that the server frees (results of subscriptions that ended, snapshot texts, commit
// batches) goes back to the system within about a second, also while the server is idle: the
// background threads purge unused pages on a timer, where by default jemalloc purges only while
// the program keeps allocating, and keeps dirty pages for ten seconds.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0";
}
