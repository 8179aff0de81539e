# The library as a DLL, for Windows developers:
#
#   bryllo.dll          the library; it needs no DLL beyond KERNEL32 and
#                       msvcrt (the C++ runtime is linked in)
#   libbryllo.dll.a     its import library, for mingw-w64's linker
#   bryllo.def          its exports, from which Microsoft's `lib /def` makes
#                       an import library for link.exe
#
# A program that links it defines BRYLLO_SHARED (Bryllo::dll does so), and
# calls the same bryllo_* functions of bryllo_c.h, or the C++ interface of
# bryllo.h when it is built with the same mingw-w64. Made in every Windows
# build beside the static library that the programs link; with
# BUILD_SHARED_LIBS the library itself is the DLL. The DLL's parallel stages
# start their workers for each call and join them before it returns (see
# workers.cpp), so FreeLibrary never has a thread of it to wait for.

if(BUILD_SHARED_LIBS)
  set(BRYLLO_DLL bryllo_library)
  target_compile_definitions(bryllo_threads PRIVATE BRYLLO_WORKERS_PER_CALL)
else()
  get_target_property(BRYLLO_DLL_SOURCES bryllo_codec SOURCES)
  get_target_property(BRYLLO_DLL_THREAD_SOURCES bryllo_threads SOURCES)
  add_library(bryllo_dll SHARED ${BRYLLO_DLL_SOURCES} ${BRYLLO_DLL_THREAD_SOURCES})
  target_include_directories(bryllo_dll PRIVATE ${PROJECT_SOURCE_DIR}/source)
  # The same sources, compiled as the static library compiles them: the
  # check's hash from its header in third_party, and its AVX2 build where
  # the static library has one.
  target_include_directories(bryllo_dll SYSTEM PRIVATE ${PROJECT_SOURCE_DIR}/third_party/xxhash)
  target_compile_definitions(bryllo_dll PRIVATE $<TARGET_PROPERTY:bryllo_codec,COMPILE_DEFINITIONS>)
  target_include_directories(bryllo_dll PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>)
  target_compile_definitions(bryllo_dll PRIVATE BRYLLO_BUILDING_SHARED BRYLLO_WORKERS_PER_CALL
                             INTERFACE BRYLLO_SHARED)
  target_compile_features(bryllo_dll PUBLIC cxx_std_20)
  target_link_libraries(bryllo_dll PRIVATE Threads::Threads)
  set_target_properties(bryllo_dll PROPERTIES OUTPUT_NAME bryllo PREFIX "")
  # A project that takes this one in builds it only when it asks for it.
  if(NOT BRYLLO_PROGRAM)
    set_target_properties(bryllo_dll PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  set(BRYLLO_DLL bryllo_dll)
endif()
add_library(Bryllo::dll ALIAS ${BRYLLO_DLL})
set(BRYLLO_DLL_DEF ${PROJECT_BINARY_DIR}/bryllo.def)
target_link_options(${BRYLLO_DLL} PRIVATE "LINKER:--output-def,${BRYLLO_DLL_DEF}")
