// The one source of the targets that only compile the tests' shared precompiled headers.
