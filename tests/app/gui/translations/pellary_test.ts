<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>StringTable</name>
    <message>
        <source>Pellary</source>
        <translation>Pellarie</translation>
    </message>
</context>
</TS>
