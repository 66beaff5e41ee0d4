# The hardening Debian builds its packages with (dpkg-buildflags, hardening=+all): checked
# buffers and format strings in the optimised builds, stack protection, and relocations made
# read-only and bound at start. KELMAR_FUZZ builds leave it out: the sanitizers check more.
option(KELMAR_HARDENING "Build with Debian's hardening flags" ON)
if(KELMAR_HARDENING AND NOT KELMAR_FUZZ)
  # _FORTIFY_SOURCE needs the optimiser; a Debug build without it would only warn.
  add_compile_options(-fstack-protector-strong $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
