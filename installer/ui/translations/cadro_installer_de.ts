<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Installer</name>
    <message>
        <source>Welcome to Cadro</source>
        <translation>Willkommen bei Cadro</translation>
    </message>
    <message>
        <source>Cadro sets up your Harvenix webcams, headsets, mice, keyboards, presenters, docks and lights, and keeps them up to date.</source>
        <translation>Cadro richtet Ihre Harvenix-Webcams, Headsets, Mäuse, Tastaturen, Presenter, Docks und Leuchten ein und hält sie aktuell.</translation>
    </message>
    <message>
        <source>Get started</source>
        <translation>Los geht's</translation>
    </message>
    <message>
        <source>Help us improve Cadro</source>
        <translation>Helfen Sie uns, Cadro zu verbessern</translation>
    </message>
    <message>
        <source>May Cadro send Harvenix anonymous data about how it is used? It helps us decide what to make better.</source>
        <translation>Darf Cadro anonyme Nutzungsdaten an Harvenix senden? Sie helfen uns zu entscheiden, was wir verbessern.</translation>
    </message>
    <message>
        <source>This can be changed in Cadro. Learn more about our &lt;a href="%1"&gt;Privacy Policy&lt;/a&gt;.</source>
        <translation>Sie können dies in Cadro ändern. Mehr dazu in unserer &lt;a href="%1"&gt;Datenschutzerklärung&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>Yes, share</source>
        <translation>Ja, teilen</translation>
    </message>
    <message>
        <source>No, thanks</source>
        <translation>Nein, danke</translation>
    </message>
    <message>
        <source>Cadro is up to date</source>
        <translation>Cadro ist aktuell</translation>
    </message>
    <message>
        <source>The Cadro on this computer is as new as this installer, or newer.</source>
        <translation>Das Cadro auf diesem Computer ist so neu wie dieses Installationsprogramm oder neuer.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Cadro could not be installed</source>
        <translation>Cadro konnte nicht installiert werden</translation>
    </message>
    <message>
        <source>For more information, visit our &lt;a href="%1"&gt;support page&lt;/a&gt;.</source>
        <translation>Weitere Informationen finden Sie auf unserer &lt;a href="%1"&gt;Support-Seite&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>Installing Cadro</source>
        <translation>Cadro wird installiert</translation>
    </message>
    <message>
        <source>Updating Cadro</source>
        <translation>Cadro wird aktualisiert</translation>
    </message>
    <message>
        <source>This takes a moment. Cadro starts when it is done.</source>
        <translation>Das dauert einen Moment. Danach startet Cadro.</translation>
    </message>
    <message>
        <source>Another installation of Cadro is at work. This one goes on once it has ended.</source>
        <translation>Eine andere Installation von Cadro läuft gerade. Diese geht weiter, sobald sie beendet ist.</translation>
    </message>
</context>
</TS>
