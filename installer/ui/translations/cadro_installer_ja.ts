<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja">
<context>
    <name>Installer</name>
    <message>
        <source>Welcome to Cadro</source>
        <translation>Cadro へようこそ</translation>
    </message>
    <message>
        <source>Cadro sets up your Harvenix webcams, headsets, mice, keyboards, presenters, docks and lights, and keeps them up to date.</source>
        <translation>Cadro は Harvenix のウェブカメラ、ヘッドセット、マウス、キーボード、プレゼンター、ドック、ライトを設定し、最新の状態に保ちます。</translation>
    </message>
    <message>
        <source>Get started</source>
        <translation>はじめる</translation>
    </message>
    <message>
        <source>Help us improve Cadro</source>
        <translation>Cadro の改善にご協力ください</translation>
    </message>
    <message>
        <source>May Cadro send Harvenix anonymous data about how it is used? It helps us decide what to make better.</source>
        <translation>Cadro の使用状況に関する匿名データを Harvenix に送信してもよろしいですか？改善点を決めるのに役立ちます。</translation>
    </message>
    <message>
        <source>This can be changed in Cadro. Learn more about our &lt;a href="%1"&gt;Privacy Policy&lt;/a&gt;.</source>
        <translation>この設定は Cadro で変更できます。詳しくは&lt;a href="%1"&gt;プライバシーポリシー&lt;/a&gt;をご覧ください。</translation>
    </message>
    <message>
        <source>Yes, share</source>
        <translation>共有する</translation>
    </message>
    <message>
        <source>No, thanks</source>
        <translation>共有しない</translation>
    </message>
    <message>
        <source>Cadro is up to date</source>
        <translation>Cadro は最新です</translation>
    </message>
    <message>
        <source>The Cadro on this computer is as new as this installer, or newer.</source>
        <translation>このコンピュータの Cadro は、このインストーラと同じかそれより新しいバージョンです。</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>閉じる</translation>
    </message>
    <message>
        <source>Cadro could not be installed</source>
        <translation>Cadro をインストールできませんでした</translation>
    </message>
    <message>
        <source>For more information, visit our &lt;a href="%1"&gt;support page&lt;/a&gt;.</source>
        <translation>詳しくは&lt;a href="%1"&gt;サポートページ&lt;/a&gt;をご覧ください。</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>もう一度試す</translation>
    </message>
    <message>
        <source>Installing Cadro</source>
        <translation>Cadro をインストールしています</translation>
    </message>
    <message>
        <source>Updating Cadro</source>
        <translation>Cadro をアップデートしています</translation>
    </message>
    <message>
        <source>This takes a moment. Cadro starts when it is done.</source>
        <translation>しばらくお待ちください。完了すると Cadro が起動します。</translation>
    </message>
    <message>
        <source>Another installation of Cadro is at work. This one goes on once it has ended.</source>
        <translation>Cadro の別のインストールが実行中です。それが終わると、このインストールが続きます。</translation>
    </message>
</context>
</TS>
