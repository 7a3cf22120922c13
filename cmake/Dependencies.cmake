# Every outside library comes from the system (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(nlohmann_json 3 REQUIRED)
find_package(Threads REQUIRED)
find_package(TBB REQUIRED)
find_package(Freetype REQUIRED)
find_package(SDL2 REQUIRED)
find_package(ZLIB REQUIRED)
# SHA-1 and SHA-256 (Nettle: a small library, cheap to load at every start).
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
# PDF text for `tessary import-pdf`, in a module of its own (tessary-import/pdf_poppler.h).
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
# Speech recognition for `tessary import-audio`: pocketsphinx with audio decoding and
# resampling (the speech module alone links them).
# Debian's pocketsphinx.pc names an include folder that does not exist; only those that do
# are kept.
pkg_check_modules(SPEECH REQUIRED pocketsphinx sndfile samplerate)
set(TESSARY_SPEECH_INCLUDE_DIRS "")
foreach(dir ${SPEECH_INCLUDE_DIRS})
  if(IS_DIRECTORY ${dir})
    list(APPEND TESSARY_SPEECH_INCLUDE_DIRS ${dir})
  endif()
endforeach()

# The BLAKE3 reference C sources as Debian installs them (inside librust-blake3-dev).
file(GLOB TESSARY_BLAKE3_CANDIDATES /usr/share/cargo/registry/blake3-*/c/blake3.h)
if(NOT TESSARY_BLAKE3_CANDIDATES)
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev (scripts/setup does)")
endif()
list(SORT TESSARY_BLAKE3_CANDIDATES)
list(GET TESSARY_BLAKE3_CANDIDATES -1 _blake3_header)
get_filename_component(BLAKE3_SOURCE_DIR ${_blake3_header} DIRECTORY CACHE)
