# The icon, drawn once as packaging/icreverse.svg and rendered at build time:
# PNGs of the usual sizes (the windows' icon and the desktop entry's) with
# rsvg-convert, and icreverse.ico (the Windows executables' icon) with
# icotool; scripts/setup installs both (librsvg2-bin, icoutils). The renders
# run on the build machine, so a cross-build for Windows makes them the same way.
#
# Sets ICREVERSE_ICON_SIZES, ICREVERSE_ICON_DIR, ICREVERSE_ICON_PNGS and
# ICREVERSE_ICON_ICO, and the target icreverse_icons that makes them.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)

set(ICREVERSE_ICON_SVG ${PROJECT_SOURCE_DIR}/packaging/icreverse.svg)
set(ICREVERSE_ICON_DIR ${PROJECT_BINARY_DIR}/icons)
set(ICREVERSE_ICON_SIZES 16 24 32 48 64 128 256)
set(ICREVERSE_ICON_PNGS)
file(MAKE_DIRECTORY ${ICREVERSE_ICON_DIR})
foreach(size IN LISTS ICREVERSE_ICON_SIZES)
  set(png ${ICREVERSE_ICON_DIR}/icreverse-${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --format=png --output=${png} ${ICREVERSE_ICON_SVG}
    DEPENDS ${ICREVERSE_ICON_SVG}
    COMMENT "Rendering the ${size}x${size} icon"
    VERBATIM)
  list(APPEND ICREVERSE_ICON_PNGS ${png})
endforeach()

# Bitmaps up to 128 pixels, and the 256-pixel one as PNG inside the .ico, as
# Windows Vista and later read it.
set(ICREVERSE_ICON_ICO ${ICREVERSE_ICON_DIR}/icreverse.ico)
set(ico_bitmaps ${ICREVERSE_ICON_PNGS})
list(REMOVE_ITEM ico_bitmaps ${ICREVERSE_ICON_DIR}/icreverse-256.png)
add_custom_command(OUTPUT ${ICREVERSE_ICON_ICO}
  COMMAND ${ICOTOOL} --create --output=${ICREVERSE_ICON_ICO} ${ico_bitmaps}
          --raw=${ICREVERSE_ICON_DIR}/icreverse-256.png
  DEPENDS ${ICREVERSE_ICON_PNGS}
  COMMENT "Making icreverse.ico"
  VERBATIM)
add_custom_target(icreverse_icons ALL DEPENDS ${ICREVERSE_ICON_PNGS} ${ICREVERSE_ICON_ICO})

# The PNGs as the Qt resource :/icons/icreverse-<size>.png of `target`.
function(icreverse_icon_resource target)
  qt_add_resources(${target} "icons" PREFIX "/icons" BASE ${ICREVERSE_ICON_DIR} FILES ${ICREVERSE_ICON_PNGS}
    OUTPUT_TARGETS resource_targets)
  # the icons are made once, before anything that reads them
  add_dependencies(${target} icreverse_icons)
  foreach(t IN LISTS resource_targets)
    add_dependencies(${t} icreverse_icons)
  endforeach()
endfunction()

# The Windows version resource and icon of one executable: file and product
# version, product name, `description` and `filename`, and icreverse.ico.
function(icreverse_windows_resource target description filename)
  set(RC_DESCRIPTION "${description}")
  set(RC_FILENAME "${filename}")
  set(RC_ICON "${ICREVERSE_ICON_ICO}")
  set(rc ${PROJECT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS ${ICREVERSE_ICON_ICO})
  add_dependencies(${target} icreverse_icons)
endfunction()
