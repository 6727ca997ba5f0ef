@echo off
rem Unregisters the QTL codecs of this folder that fit this machine (see
rem qtlwic.cmd), asking for administrator rights when it lacks them; the
rem folder can be deleted afterwards.
call "%~dp0qtlwic.cmd" uninstall %*
