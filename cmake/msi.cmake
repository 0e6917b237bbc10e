# CPack's External generator runs this on its staging folder: a Windows
# Installer package of it, made by msitools' wixl. Everything goes into one
# folder under Program Files, put on the system PATH; the uninstall takes
# all of it away again.
#
# Component GUIDs are derived from the path of each file, so every build of
# a version gives the same ones, as Windows Installer asks. Each package is
# a major upgrade of every other of its UpgradeCode: installed over an
# older one, or a rebuild of the same version, it takes its place, one
# entry in the installed programs; over a newer one it refuses.
cmake_minimum_required(VERSION 3.19)

set(stage "${CPACK_TEMPORARY_DIRECTORY}")
if(CPACK_VORLA_MSI_64)
  set(program_files ProgramFiles64Folder)
  set(arch x64)
  set(win64 "yes")
else()
  set(program_files ProgramFilesFolder)
  set(arch x86)
  set(win64 "no")
endif()

function(xml_escape var text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

function(stable_id var kind relative)
  string(UUID uuid NAMESPACE ${CPACK_VORLA_MSI_UPGRADE_CODE} NAME "${kind}:${relative}" TYPE SHA1 UPPER)
  set(${var} ${uuid} PARENT_SCOPE)
endfunction()

# folder_xml(VAR RELATIVE INDENT): the Directory element's content for one
# staged folder and, recursively, its subfolders; component ids collected.
function(folder_xml var relative indent)
  set(xml "")
  file(GLOB entries LIST_DIRECTORIES true RELATIVE "${stage}/${relative}" "${stage}/${relative}/*")
  list(SORT entries)
  foreach(name IN LISTS entries)
    if(relative STREQUAL "")
      set(path "${name}")
    else()
      set(path "${relative}/${name}")
    endif()
    string(MD5 hash "${path}")
    string(SUBSTRING "${hash}" 0 12 hash)
    xml_escape(shown "${name}")
    if(IS_DIRECTORY "${stage}/${path}")
      folder_xml(inner "${path}" "${indent}  ")
      string(APPEND xml "${indent}<Directory Id=\"d${hash}\" Name=\"${shown}\">\n${inner}${indent}</Directory>\n")
    else()
      # The programs carry version resources: the File table says so, and
      # Windows Installer's rules for versioned files apply.
      if(name MATCHES "\\.(exe|dll)$")
        set_property(GLOBAL APPEND PROPERTY vorla_msi_versioned f${hash})
      endif()
      stable_id(guid file "${path}")
      # wixl takes sources relative to the folder it runs in.
      file(RELATIVE_PATH source "${CPACK_TOPLEVEL_DIRECTORY}" "${stage}/${path}")
      xml_escape(source "${source}")
      string(APPEND xml "${indent}<Component Id=\"c${hash}\" Guid=\"${guid}\" Win64=\"${win64}\">\n"
                        "${indent}  <File Id=\"f${hash}\" Name=\"${shown}\" Source=\"${source}\" KeyPath=\"yes\"/>\n"
                        "${indent}</Component>\n")
      set_property(GLOBAL APPEND PROPERTY vorla_msi_components c${hash})
    endif()
  endforeach()
  set(${var} "${xml}" PARENT_SCOPE)
endfunction()

folder_xml(tree "" "          ")
get_property(components GLOBAL PROPERTY vorla_msi_components)
set(refs "")
foreach(c IN LISTS components)
  string(APPEND refs "      <ComponentRef Id=\"${c}\"/>\n")
endforeach()
stable_id(path_guid path "PATH")
# A package of the development pair says so wherever a person looks.
set(name "VORLA ${CPACK_PACKAGE_VERSION} (${CPACK_SYSTEM_NAME})")
if(CPACK_VORLA_MSI_DEVKEY)
  set(name "VORLA ${CPACK_PACKAGE_VERSION} (${CPACK_SYSTEM_NAME}, development key)")
endif()
xml_escape(vendor "${CPACK_PACKAGE_VENDOR}")
xml_escape(summary "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")

set(wxs "${CPACK_TOPLEVEL_DIRECTORY}/vorla.wxs")
file(WRITE "${wxs}" "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">
  <Product Id=\"*\" Name=\"${name}\" Language=\"1033\"
           Version=\"${CPACK_PACKAGE_VERSION}\" Manufacturer=\"${vendor}\"
           UpgradeCode=\"${CPACK_VORLA_MSI_UPGRADE_CODE}\">
    <Package InstallerVersion=\"200\" Compressed=\"yes\" InstallScope=\"perMachine\"
             Description=\"${summary}\" Manufacturer=\"${vendor}\"/>
    <MajorUpgrade DowngradeErrorMessage=\"A newer VORLA is installed: remove it first to install this one.\"/>
    <CustomAction Id=\"SetInstallLocation\" Property=\"ARPINSTALLLOCATION\" Value=\"[INSTALLDIR]\"/>
    <Media Id=\"1\" Cabinet=\"vorla.cab\" EmbedCab=\"yes\"/>
    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">
      <Directory Id=\"${program_files}\">
        <Directory Id=\"INSTALLDIR\" Name=\"VORLA\">
${tree}          <Component Id=\"SystemPath\" Guid=\"${path_guid}\" Win64=\"${win64}\">
            <RegistryValue Root=\"HKLM\" Key=\"Software\\VORLA\" Name=\"InstallDir\" Type=\"string\"
                           Value=\"[INSTALLDIR]\" KeyPath=\"yes\"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id=\"Everything\" Level=\"1\">
${refs}      <ComponentRef Id=\"SystemPath\"/>
    </Feature>
  </Product>
</Wix>
")
set(msi "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi")
execute_process(COMMAND "${CPACK_VORLA_WIXL}" -a ${arch} -o "${msi}" "${wxs}"
                WORKING_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wixl could not make ${msi} from ${wxs}")
endif()
# wixl has no Environment element: the row WiX would write for
# <Environment Name="PATH" Value="[INSTALLDIR]" Part="first" Action="set"
# System="yes" Permanent="no"/> goes in by SQL, with the two standard
# actions that apply it at install and take it back at uninstall. First,
# so that the vorla-host a person runs by name is this package's, and
# because what is put first is taken away exactly (put last, Wine's
# Windows Installer leaves its ';' behind).
execute_process(COMMAND "${CPACK_VORLA_MSIBUILD}" "${msi}" -q
  "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)"
  -q "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES ('VorlaPath', '=-*PATH', '[INSTALLDIR];[~]', 'SystemPath')"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "msibuild could not add the PATH entry to ${msi}")
endif()
# What wixl does not write: the upgrade of the same version too (a
# rebuild), which WiX's AllowSameVersionUpgrades asks as the maximum taken
# inclusive (msidbUpgradeAttributesVersionMaxInclusive, 512, with
# MigrateFeatures, 1); the install location the installed programs show,
# set after CostFinalize; each program's version in the File table.
set(queries
  -q "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'"
  -q "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('{${CPACK_VORLA_MSI_UPGRADE_CODE}}', '${CPACK_PACKAGE_VERSION}', 513, 'WIX_UPGRADE_DETECTED')"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('SetInstallLocation', 1001)")
get_property(versioned GLOBAL PROPERTY vorla_msi_versioned)
foreach(f IN LISTS versioned)
  list(APPEND queries -q "UPDATE `File` SET `Version` = '${CPACK_PACKAGE_VERSION}.0' WHERE `File` = '${f}'")
endforeach()
execute_process(COMMAND "${CPACK_VORLA_MSIBUILD}" "${msi}" ${queries} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "msibuild could not set the upgrade, the install location and the versions in ${msi}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${msi}")
