// The one source of the targets that only compile a shared precompiled header.
