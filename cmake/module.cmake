# vorla_module(TARGET CODE code KEY hex IV hex [OUTPUT_DIRECTORY dir]): a
# loadable module, Vorla.so or Vorla.dll, holding that key and vector; the
# shipped module and every test module are made by it, so they differ in
# nothing else. CODE names the object library of its codec without a heap,
# for tests that supply one. The target's property VORLA_DEVELOPMENT_PAIR
# says whether the pair is the development pair.
set(VORLA_DEVELOPMENT_KEY_HEX "2b7e151628aed2a6abf7158809cf4f3c")
set(VORLA_DEVELOPMENT_IV_HEX "000102030405060708090a0b0c0d0e0f")
# The module's file name, the one place it is spelled: every target that
# needs it gets it as VORLA_MODULE_FILE.
set(VORLA_MODULE_BASE Vorla)
set(VORLA_MODULE_NAME ${VORLA_MODULE_BASE}${CMAKE_SHARED_MODULE_SUFFIX})

function(vorla_module target)
  cmake_parse_arguments(arg "" "CODE;KEY;IV;OUTPUT_DIRECTORY" "" ${ARGN})
  set(plugin ${PROJECT_SOURCE_DIR}/plugin)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target})
  string(REPEAT "[0-9a-fA-F]" 32 hex32)
  foreach(part KEY IV)
    if(NOT "${arg_${part}}" MATCHES "^${hex32}$")
      message(FATAL_ERROR "VORLA_TOKEN_${part} must be exactly 32 hexadecimal digits (16 bytes), "
                          "for example -DVORLA_TOKEN_${part}=00112233445566778899aabbccddeeff")
    endif()
    string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1, " VORLA_TOKEN_${part}_BYTES "${arg_${part}}")
  endforeach()
  configure_file(${plugin}/token_settings.h.in ${generated}/token_settings.h @ONLY)
  string(TOLOWER "${arg_KEY}${arg_IV}" pair)
  if(pair STREQUAL "${VORLA_DEVELOPMENT_KEY_HEX}${VORLA_DEVELOPMENT_IV_HEX}")
    set(development ON)
  else()
    set(development OFF)
  endif()

  add_library(${arg_CODE} OBJECT ${plugin}/bind.cpp ${plugin}/token.cpp)
  target_include_directories(${arg_CODE} PUBLIC ${PROJECT_SOURCE_DIR} ${generated})
  target_compile_definitions(${arg_CODE} PUBLIC VORLA_BUILDING_MODULE)
  target_link_libraries(${arg_CODE} PUBLIC vorla_base64 vorla_aes)
  vorla_warnings(${arg_CODE})

  add_library(${target} MODULE ${plugin}/heap.cpp)
  target_link_libraries(${target} PRIVATE ${arg_CODE})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${VORLA_MODULE_BASE} PREFIX "" VORLA_DEVELOPMENT_PAIR ${development})
  if(arg_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY})
  endif()
  vorla_warnings(${target})
  if(WIN32)
    # A module with the development pair says so where Windows shows its
    # properties: the SpecialBuild string, and the flag that marks it.
    if(development)
      set(VORLA_RC_DEVELOPMENT_PAIR 1)
    else()
      set(VORLA_RC_DEVELOPMENT_PAIR 0)
    endif()
    configure_file(${plugin}/version.rc.in ${generated}/version.rc @ONLY)
    target_sources(${target} PRIVATE ${plugin}/Vorla.def ${generated}/version.rc)
    # One file to copy: the C and C++ runtimes of the compiler go inside, and
    # a release carries no debug sections. A linker's warning fails the
    # build, as the compiler's do: lld warns of an export declared twice.
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++
                        -Wl,--fatal-warnings $<$<CONFIG:Release>:-s>)
  else()
    # -Bsymbolic: the function table and every call inside the module are
    # bound to the module's own code when it is linked, so an encode, decode
    # or test that the host or an earlier library exports cannot take their
    # place at load time. -z now: the C library's functions are bound at
    # load, even for a host that loads lazily, whose first call of each
    # would otherwise go through the dynamic linker's resolver, which saves
    # the vector registers, and with them the text just copied, on the stack.
    target_link_options(${target} PRIVATE -Wl,--version-script=${plugin}/vorla.map -Wl,-Bsymbolic
                        -Wl,-z,now -Wl,-z,relro -Wl,--no-undefined -Wl,--as-needed)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${plugin}/vorla.map)
  endif()
endfunction()
