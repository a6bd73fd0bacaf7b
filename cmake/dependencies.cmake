# Third-party libraries of the engine and how the extensions link them.
#
# Everything links through one interface target, zelvar_dependencies. Where the
# system ships a static archive that can go into a shared object (Debian:
# libyaml.a, libsodium.a, libcrypto.a, libsimdjson.a, liburing.a) the library
# is linked into the shared engine library that both extension modules load,
# so that a wheel needs no system copy of it and `import` loads fewer shared
# objects. The others stay dynamic, and scripts/wheel.sh copies them into the
# wheel with auditwheel: Debian ships no archive of oneTBB or simdjson, and
# its libhs.a is position-dependent code (it addresses
# libstdc++'s and glibc's data directly, which the linker refuses in a shared
# object).
#
# Symbols of the archives are kept local to the engine library
# (--exclude-libs; engine.map exports zelvar::* alone), and a module exports
# nothing but its PyInit_ function (modules.map), so another
# extension in the same process that carries its own copy of OpenSSL or
# Vectorscan can neither bind to ours nor have ours bind to it.

option(ZELVAR_STATIC_DEPS "Link third-party libraries statically where archives exist" ON)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

add_library(zelvar_dependencies INTERFACE)
set(ZELVAR_STATIC_LINKED "")
set(ZELVAR_SHARED_LINKED "")

# zelvar_pkg_dependency(<prefix> <pkg-config module> [<archive>])
# Links the module statically when ZELVAR_STATIC_DEPS is on and `archive` is
# found in its library folder, otherwise through pkg-config's shared-library
# target (always, without `archive`).
function(zelvar_pkg_dependency prefix module)
  set(archive "${ARGN}")
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${module})
  if(ZELVAR_STATIC_DEPS AND archive)
    find_library(ZELVAR_${prefix}_ARCHIVE NAMES ${archive}
      HINTS ${${prefix}_LIBRARY_DIRS} NO_CMAKE_SYSTEM_PATH)
  endif()
  if(ZELVAR_STATIC_DEPS AND archive AND ZELVAR_${prefix}_ARCHIVE)
    target_include_directories(zelvar_dependencies SYSTEM INTERFACE ${${prefix}_INCLUDE_DIRS})
    target_compile_options(zelvar_dependencies INTERFACE ${${prefix}_CFLAGS_OTHER})
    target_link_libraries(zelvar_dependencies INTERFACE ${ZELVAR_${prefix}_ARCHIVE})
    set(ZELVAR_STATIC_LINKED ${ZELVAR_STATIC_LINKED} ${module} PARENT_SCOPE)
  else()
    target_link_libraries(zelvar_dependencies INTERFACE PkgConfig::${prefix})
    set(ZELVAR_SHARED_LINKED ${ZELVAR_SHARED_LINKED} ${module} PARENT_SCOPE)
  endif()
endfunction()

zelvar_pkg_dependency(YAML yaml-0.1 libyaml.a)
zelvar_pkg_dependency(SODIUM libsodium libsodium.a)
zelvar_pkg_dependency(SIMDJSON simdjson libsimdjson.a)
zelvar_pkg_dependency(URING liburing liburing.a)
# Shared only: Debian's libhs.a and libre2.a are position-dependent code
# (libre2.a's thread-local hooks use the local-exec TLS model).
zelvar_pkg_dependency(HS libhs)
zelvar_pkg_dependency(RE2 re2)

# FindOpenSSL knows the archive's own needs (libdl, threads). It caches the
# file it found, so a build folder configured with the other linkage before
# would keep it: look again whenever the cached file is of the wrong kind.
if(OPENSSL_CRYPTO_LIBRARY MATCHES "\\.a$" AND NOT ZELVAR_STATIC_DEPS
   OR OPENSSL_CRYPTO_LIBRARY AND NOT OPENSSL_CRYPTO_LIBRARY MATCHES "\\.a$" AND ZELVAR_STATIC_DEPS)
  unset(OPENSSL_CRYPTO_LIBRARY CACHE)
  unset(OPENSSL_SSL_LIBRARY CACHE)
endif()
if(ZELVAR_STATIC_DEPS)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  find_package(OpenSSL 3 COMPONENTS Crypto)
endif()
if(OpenSSL_FOUND)
  list(APPEND ZELVAR_STATIC_LINKED libcrypto)
else()
  unset(OPENSSL_USE_STATIC_LIBS)
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
  list(APPEND ZELVAR_SHARED_LINKED libcrypto)
endif()
target_link_libraries(zelvar_dependencies INTERFACE OpenSSL::Crypto)

# oneTBB is meant to be a shared library (one scheduler per process); Debian
# ships no archive.
find_package(TBB REQUIRED)
target_link_libraries(zelvar_dependencies INTERFACE TBB::tbb Threads::Threads)
list(APPEND ZELVAR_SHARED_LINKED libtbb)

# What the Python modules build against: the dependencies' headers without
# their libraries. The modules reach the libraries through the shared engine
# library alone, so that a module that called one directly would fail to
# load instead of quietly carrying a second copy of it.
add_library(zelvar_module_dependencies INTERFACE)
target_include_directories(zelvar_module_dependencies SYSTEM INTERFACE
  $<TARGET_PROPERTY:zelvar_dependencies,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_options(zelvar_module_dependencies INTERFACE
  $<TARGET_PROPERTY:zelvar_dependencies,INTERFACE_COMPILE_OPTIONS>)
get_target_property(_linked zelvar_dependencies INTERFACE_LINK_LIBRARIES)
foreach(_dep IN LISTS _linked)
  if(TARGET ${_dep})
    target_include_directories(zelvar_module_dependencies SYSTEM INTERFACE
      $<TARGET_PROPERTY:${_dep},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(zelvar_module_dependencies INTERFACE
      $<TARGET_PROPERTY:${_dep},INTERFACE_COMPILE_DEFINITIONS>)
  endif()
endforeach()

# Hidden symbols, for the Python modules only: the archives' symbols stay
# local, and the modules export their init function alone. They also name
# libc even when they call nothing in it (Debian's gcc links --as-needed):
# auditwheel reads a module's libc to choose its manylinux policy, and stops
# on a module without one. Executables (the pattern generator, the fuzz
# targets) are left alone: a fuzz target's static sanitizer runtime must
# export malloc and free to the shared libraries, which --exclude-libs,ALL
# would hide. The generator expression reads the type of the target that
# consumes these options.
set(_module "$<STREQUAL:$<TARGET_PROPERTY:TYPE>,MODULE_LIBRARY>")
target_link_options(zelvar_module_dependencies INTERFACE
  $<${_module}:LINKER:--exclude-libs,ALL>
  $<${_module}:LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/modules.map>
  $<${_module}:LINKER:--push-state,--no-as-needed,-lc,--pop-state>)

message(STATUS "zelvar: linked statically: ${ZELVAR_STATIC_LINKED}")
message(STATUS "zelvar: linked as shared libraries: ${ZELVAR_SHARED_LINKED}")
