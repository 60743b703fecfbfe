#pragma once

class QThreadPool;

// The threads our own work off the event loop runs on (removing and copying files, opening
// the store, parsing long answers, merging lists, making keys): pass it to every
// `QtConcurrent::run`. Never the global pool: the raster paint engine splits large fills over
// the global pool's threads and the UI thread waits for them, so a paint would wait behind
// whatever we had queued there (eight finished downloads' folders being removed held the
// transfer centre's first frame for hundreds of milliseconds).
namespace WorkPool {

QThreadPool* shared();

} // namespace WorkPool
