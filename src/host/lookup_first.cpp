// Nothing in here: the library is linked for the libraries that it names as
// auxiliary filters (CMakeLists.txt). The dynamic loader places each of them
// at the head of the program's lookup scope when it exists, and passes over
// it silently when it does not, so none of them becomes a dependency.
