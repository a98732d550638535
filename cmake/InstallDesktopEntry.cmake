# Install-time step: writes the desktop entry that registers the installed program for
# "quillon:" links (its Exec holds the program's absolute path, known only once the prefix is),
# then refreshes the MIME cache of the folder it went to, so that browsers and xdg-open find it.
# Expects QLN_DESKTOP_TEMPLATE, QLN_BINDIR and QLN_DATADIR (relative or absolute).
foreach(dir BINDIR DATADIR)
  if(IS_ABSOLUTE "${QLN_${dir}}")
    set(full_${dir} "${QLN_${dir}}")
  else()
    set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${QLN_${dir}}")
  endif()
endforeach()

# Exec is split into arguments like a shell line: a path with reserved characters is quoted,
# and inside the quotes ", `, $ and \ are escaped; "\" itself is doubled once more because the
# file's own string rule applies first. "%" is doubled as it introduces field codes.
set(program "${full_BINDIR}/quillon")
if(program MATCHES "[\n\r]")
  message(FATAL_ERROR "The install prefix holds a line break: ${program}")
endif()
string(REPLACE "%" "%%" exec "${program}")
if(NOT exec MATCHES "^[A-Za-z0-9/._+%-]+$")
  string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\\\"" exec "${exec}")
  string(REPLACE "`" "\\\\`" exec "${exec}")
  string(REPLACE "$" "\\\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
set(QLN_DESKTOP_EXEC "${exec}")

set(applications "$ENV{DESTDIR}${full_DATADIR}/applications")
message(STATUS "Installing: ${applications}/quillon.desktop")
configure_file("${QLN_DESKTOP_TEMPLATE}" "${applications}/quillon.desktop" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${applications}/quillon.desktop")

# A staged install (DESTDIR) leaves the cache to the package's own install step.
if("$ENV{DESTDIR}" STREQUAL "")
  find_program(QLN_UPDATE_DESKTOP_DATABASE update-desktop-database)
  if(QLN_UPDATE_DESKTOP_DATABASE)
    execute_process(COMMAND "${QLN_UPDATE_DESKTOP_DATABASE}" -q "${applications}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(WARNING "update-desktop-database ${applications} failed: ${status}")
    endif()
  else()
    message(WARNING "update-desktop-database not found: run it on ${applications} "
                    "(Debian package desktop-file-utils) so that quillon: links open Quillon")
  endif()
endif()
