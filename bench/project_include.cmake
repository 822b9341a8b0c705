# Handed to CMake by scripts/bench.sh as
# CMAKE_PROJECT_migrate_test_avatars_cos_INCLUDE, so that the benchmark
# programs join the project's own build tree (and link its libraries) in the
# benchmark's build directory only; the ordinary build never sees them.
# The project's targets do not exist yet when this runs, right after
# project(): the targets are included once the top-level list has been read.
# A deferred call expands its arguments when it runs, hence the variable.
set(BENCH_TARGETS ${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${BENCH_TARGETS})
