#pragma once

namespace quilimage {

// libvips has liborc compile its 8-bit inner loops (shrinking, convolution, morphology) into
// machine code when a pipeline is built and frees that code when the pipeline ends. liborc 0.4.33
// keeps all such code in shared blocks whose free list it changes without holding its own lock:
// it picks a free piece under its global mutex but cuts it to size and marks it taken after letting
// go, and it gives a piece back and merges it with its free neighbours under no lock at all.
// libvips compiles under a lock of its own but frees under none: two pipelines ending at once on
// different threads freed one neighbour twice (the app died), and one ending while another was
// built could change the list under the piece being cut. Two callers compiling without libvips'
// lock (GStreamer's, were it loaded) could even be handed one piece and run each other's loop.
//
// The only calls into liborc that reach that list from another library are orc_program_compile
// and orc_program_free (libvips' and GStreamer's imports; liborc calls its own functions directly).
// This library defines both: the dynamic linker hands the executable's definitions to libvips, and
// they pass one lock before calling liborc's own. Under it only liborc runs, which calls nothing
// back, so it cannot close a cycle with libvips' lock, taken before it.
//
// Answers whether both calls libvips makes land here, each with liborc's own behind it. When they
// do not (a program linked so that they are not exported), the compiled paths must stay off.
bool compiledCodeIsSerialised();

} // namespace quilimage
