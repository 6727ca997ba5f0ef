@echo off
rem Registers the QTL codecs of this folder that fit this machine (see
rem qtlwic.cmd), asking for administrator rights when it lacks them. Leave
rem the folder where it is afterwards: the registration records its path.
call "%~dp0qtlwic.cmd" install %*
